#!/usr/bin/python3
"""Timings of the report page in headless Chromium, each beside its target.

usage: page_timing.py TEMPLATE OUTDIR [PLAIN_PAGE DISASM_PAGE]

The 254,000-symbol page of the page tests (tests/report/page_test.py's
large_data) is opened in its first views and filtered; with two pages of one
image, written without and with --disasm, both are opened and their load
time and script heap compared.  Figures are medians of RUNS (default 3) loads.
Exits 1 when a figure misses its target.
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "report"))
import page_test  # noqa: E402  (fixtures and browser set-up)

RUNS = int(os.environ.get("RUNS", "3"))
failed = False


def check(label, value, target, unit):
    global failed
    ok = value <= target
    failed |= not ok
    print("  %-52s %9.1f %-3s target <= %-6g %s" % (label, value, unit, target, "ok" if ok else "MISSED"))


def ready_ms(url):
    """Milliseconds from navigation start to the page's ready mark (median)."""
    times = []
    for _ in range(RUNS):
        page_test.load(url)
        page_test.wait(lambda: page_test.js("return performance.getEntriesByName('sextant-ready').length"))
        times.append(page_test.js("return performance.getEntriesByName('sextant-ready')[0].startTime"))
    return statistics.median(times)


def heap_mb():
    """The page's script heap in use after a garbage collection."""
    page_test.driver.execute_cdp_cmd("HeapProfiler.enable", {})
    page_test.driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    return page_test.js("return performance.memory.usedJSHeapSize") / 1e6


FILTER = """const done = arguments[arguments.length - 1], q = arguments[0];
    const box = document.getElementById('sym-filter'), t0 = performance.now();
    box.value = q; box.dispatchEvent(new Event('input'));
    document.getElementById('sym-list').offsetHeight;
    done(performance.now() - t0);"""


def large_page():
    data = page_test.large_data()
    url = page_test.write_page("large.html", data)
    print("  page of %d symbols, %.1f MB" % (len(data["symbols"]), os.path.getsize(os.path.join(page_test.OUTDIR, "large.html")) / 1e6))
    for tab, zoom in (("summary", ""), ("map", ""), ("treemap", ""), ("treemap", "DM1"), ("treemap", "DM1/" + data["strings"][13])):
        check("%s%s: ready after navigation start" % (tab, " " + zoom if zoom else ""), ready_ms(url + page_test.frag(tab=tab, zoom=zoom)), 3000, "ms")
    # The summary is painted before the symbol table is parsed; then the count.
    page_test.load(url + page_test.frag(tab="summary"))
    page_test.wait(lambda: page_test.js("return performance.getEntriesByName('sextant-symbols').length"))
    check("summary: symbols parsed after navigation start",
          page_test.js("return performance.getEntriesByName('sextant-symbols')[0].startTime"), 3000, "ms")
    page_test.load(url + page_test.frag(tab="symbols"))
    for q in ("gain", "tap_gain", "ramp_mix_1", "K_", "0x100000-0x100fff"):
        ms = statistics.median(page_test.driver.execute_async_script(FILTER, q) for _ in range(RUNS))
        check("filter %r: answer and layout" % q, ms, 200, "ms")
    t0 = time.time()
    page_test.driver.find_element("css selector", '.shead [data-col="name"]').click()
    page_test.wait(lambda: "sort=name" in page_test.js("return location.hash"))
    check("sort by name, first time", (time.time() - t0) * 1000, 1500, "ms")


def image_pages(plain, disasm):
    figures = {}
    for name, path in (("page", plain), ("page --disasm", disasm)):
        url = "file://" + os.path.abspath(path)
        ms = ready_ms(url + page_test.frag(tab="summary"))
        page_test.wait(lambda: page_test.js("return performance.getEntriesByName('sextant-symbols').length || document.getElementById('sum-symbols').textContent !== '\u2026'"))
        page_test.load(url + page_test.frag(tab="symbols"))
        page_test.wait(lambda: page_test.js("return document.querySelectorAll('#sym-list .srow').length"))
        figures[name] = (ms, heap_mb())
        print("  benchmark image, %-14s summary ready %7.0f ms, script heap with symbols %6.1f MB" % (name, ms, figures[name][1]))
    check("--disasm page: summary ready", figures["page --disasm"][0], 3000, "ms")
    check("--disasm page heap / page heap", figures["page --disasm"][1] / figures["page"][1], 3, "x")
    # A listing opens from the index, decoded when asked for.
    url = "file://" + os.path.abspath(disasm)
    page_test.load(url + page_test.frag(tab="disasm"))
    t0 = time.time()
    page_test.js("document.querySelector('#fn-index button').click()")
    page_test.wait(lambda: page_test.js("return document.querySelectorAll('#asm tr').length"))
    check("--disasm page: open the first listing", (time.time() - t0) * 1000, 500, "ms")


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        page_test.TEMPLATE = f.read()
    page_test.OUTDIR = os.path.abspath(sys.argv[2])
    os.makedirs(page_test.OUTDIR, exist_ok=True)
    page_test.start_browser()
    try:
        large_page()
        if len(sys.argv) == 5:
            image_pages(sys.argv[3], sys.argv[4])
    finally:
        page_test.driver.quit()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
