#!/usr/bin/env python3
"""Real-browser tests of the sextant-report page.

Usage: page_test.py TEMPLATE OUTDIR [unittest arguments, e.g. -k treemap]

Builds pages from sample data written here (the data placeholder replaced as
sextant-report does), opens them from file:// URLs in headless Chromium and
checks what a person would see. Expected figures are computed here from the
fixture data, never read back from the page. Screenshots go to OUTDIR.
"""
import json
import os
import re
import shutil
import sys
import time
import unittest
import urllib.parse

TEMPLATE = None
OUTDIR = None
PLACEHOLDER = "/*SEXTANT-DATA*/null"
CSP = "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:"


def embed(template, data):
    """The substitution sextant-report performs: the JSON with every '<' and the
    two JavaScript line separators escaped, put in place of the placeholder."""
    doc = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
    doc = doc.replace("<", "\\u003c").replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")
    assert template.count(PLACEHOLDER) == 1
    return template.replace(PLACEHOLDER, doc)


# ---------------------------------------------------------------- fixtures

def region(name, kind, unit, start, size, sections, free, old=None, status="same"):
    # used/free figures follow from the sections and free blocks given here.
    return {"name": name, "kind": kind, "unit": unit, "start": start, "size": size,
            "used": sum(s[2] for s in sections), "free": sum(f[1] for f in free),
            "free_blocks": len(free), "largest_free": max([f[1] for f in free], default=0),
            "sections": [{"name": n, "start": a, "size": z} for n, a, z in sections],
            "free_list": [{"start": a, "size": z} for a, z in free],
            "old": old, "status": status}


def demo_data():
    """A small image with an older build, a budget and two listings.

    DM1 (data, words, 0x100..0x3FF): DM1|1 at 0x100 (6 words), DM1|1.1 at 0x200
    (64), DM1|2 at 0x240 (10); free 0x106..0x1FF (250) and 0x24A..0x3FF (438):
    used 80, free 688, 2 free blocks, largest 438. The old build used 60.
    PM (code, words, 0..0xFFF): four sections, used 1,800 of 4,096, same as before.
    DM2 is new in this build.
    """
    strings = ["/home/dev/demo/main.c", "/home/dev/demo/gain.c", "/home/dev/demo/filter.c",
               "/home/dev/demo/lib/crt0.s", "DM1", "PM", "DM2"]
    F_MAIN, F_GAIN, F_FILT, F_CRT, R_DM1, R_PM, R_DM2 = range(7)
    regions = [
        region("PM", "code", "words", 0, 4096,
               [("PM|crt", 0, 120), ("PM|main", 120, 880), ("PM|gain", 1000, 500), ("PM|filter", 1500, 300)],
               [(1800, 2296)], old={"size": 4096, "used": 1800, "free": 2296, "free_blocks": 1, "largest_free": 2296}),
        region("DM1", "data", "words", 256, 768,
               [("DM1|1", 256, 6), ("DM1|1.1", 512, 64), ("DM1|2", 576, 10)],
               [(262, 250), (586, 438)],
               old={"size": 768, "used": 60, "free": 708, "free_blocks": 2, "largest_free": 458}, status="changed"),
        region("DM2", "data", "words", 0x8000, 2048,
               [("DM2|coef", 0x8000, 512), ("DM2|state", 0x8200, 300)], [(0x832C, 1236)], status="added"),
    ]
    sym = []
    # name, kind, address, region, size, file, line, value, change
    sym += [["main", "l", 120, R_PM, 880, F_MAIN, 12, None, 0],
            ["_start", "l", 0, R_PM, 120, F_CRT, 3, None, 0],
            ["apply_gain", "l", 1000, R_PM, 420, F_GAIN, 20, None, 3],
            ["gain_ramp", "l", 1420, R_PM, 80, F_GAIN, 61, None, 1],
            ["fir_filter", "l", 1500, R_PM, 300, F_FILT, 8, None, 4],
            ["state", "v", 256, R_DM1, 6, F_MAIN, 5, None, 0],
            ["buffer", "v", 512, R_DM1, 64, F_MAIN, 6, None, 0],
            ["gain_table", "v", 576, R_DM1, 8, F_GAIN, 4, None, 1],
            ["gain_index", "v", 584, R_DM1, 2, F_GAIN, 5, None, 0],
            ["coefs", "v", 0x8000, R_DM2, 512, F_FILT, 3, None, 1],
            ["delay_line", "v", 0x8200, R_DM2, 300, F_FILT, 4, None, 1],
            ["old_scratch", "v", 600, R_DM1, 12, F_MAIN, 9, None, 2],
            ["GAIN_SHIFT", "c", None, -1, 0, F_GAIN, 2, "3", 0],
            ["GAIN_UNITY", "c", None, -1, 0, F_GAIN, 3, "0.999999880790710", 5],
            ["MASK_ALL", "c", None, -1, 0, -1, 0, "18446744073709551615", 0],
            ["loop_end", "u", 1790, R_PM, 0, -1, 0, None, 0]]
    files = [[F_CRT, R_PM, 120, 120], [F_MAIN, R_PM, 880, 880], [F_GAIN, R_PM, 500, 420], [F_FILT, R_PM, 300, 320],
             [F_MAIN, R_DM1, 70, 70 + 12], [F_GAIN, R_DM1, 10, None], [-1, R_DM1, 0, 0],
             [F_FILT, R_DM2, 812, None]]
    # DM1's "free" in the old build is irrelevant to the files; file rows with amount 0 are skipped by the treemap.
    return {
        "format": 1, "file": "demo.elf", "old_file": "demo-old.elf",
        "variant": {"name": "VLR530", "description": "ulvar", "address_width": 24, "data_word_width": 24,
                    "code_word_width": 32, "data_addressing": "word", "code_addressing": "word"},
        "versions": ["Veltro C compiler 3.2.1", "Veltro assembler 3.2.0", "Veltro linker 3.2.4"],
        "totals": [{"kind": "code", "unit": "words", "size": 4096, "used": 1800, "free": 2296, "free_blocks": 1},
                   {"kind": "data", "unit": "words", "size": 768 + 2048, "used": 80 + 812, "free": 688 + 1236, "free_blocks": 3}],
        "regions": regions, "strings": strings, "files": files, "symbols": sym,
        "changes": {"regions": ["DM1", "DM2"], "summary": "DM1 grew by 20 words; DM2 is new; 4 symbols added, 1 removed"},
        "budget": [{"rule": "regions.DM1.max_used", "limit": "691 words", "value": "80 words", "broken": False,
                    "message": "DM1: used 80 words, within max_used 691 words"},
                   {"rule": "regions.PM.max_used", "limit": "1,600 words", "value": "1,800 words", "broken": True,
                    "message": "PM: used 1800 words, more than max_used 1600 words"}],
        "disasm": {"functions": {
            "apply_gain": [[1000, "0A1B2C3D", "r0 = dm(i0, m1);", F_GAIN, 21, "  int x = in[i];"],
                           [1001, "0A1B2C3E", "r1 = r0 * r2 (ss);", F_GAIN, 22, "  out[i] = x * g;"],
                           [1002, "0A1B2C3F", "dm(i1, m1) = r1;", F_GAIN, 22, "  out[i] = x * g;"],
                           [1003, "0C000000", "rts;", F_GAIN, 23, None]],
            "main": [[120, "11223344", "call apply_gain;", F_MAIN, 14, "  apply_gain(buffer, 64);"],
                     [121, "11223345", "jump main;", F_MAIN, 15, "  for (;;) {}"]]}},
    }


def hostile_data():
    """Names that are markup, and JavaScript line separators, in every name slot."""
    d = demo_data()
    d["file"] = "<i>demo</i>.elf"
    d["versions"].append("</script><b>version</b>")
    d["strings"][0] = "/src/<img src=x onerror=\"window.__pwned=1\">.c"
    d["symbols"].append(["</script><b>x</b>", "v", 590, 4, 4, 0, 7, "<b>1</b>", 1])
    d["symbols"].append(["line\u2028sep\u2029x", "v", 594, 4, 2, 0, 8, None, 0])
    d["regions"][1]["sections"].append({"name": "<b>sec</b>", "start": 590, "size": 6})
    d["budget"][0]["message"] = "<b>msg</b>"
    return d


HOSTILE_FILE = "/src/<img src=x onerror=\"window.__pwned=1\">.c"
HOSTILE_BUILD = "</title><b>102</b>"


def trend_data():
    """demo_data with three recorded builds of branch main (strings 7, 8: a
    region DM3 that only build 101 has, and a file whose name is markup).

    build 100: DM1 used 60 of 768 (free 708, largest 458), PM 1,800 of 4,096;
               files main.c 50 and gain.c 10 in DM1
    build 101: DM1 used 80 (free 688, largest 438), PM the same, DM3 16 of 64;
               main.c 70 in DM1, the markup file 16 in DM3
    build 102 (its ID is markup): DM1 the same, PM 1,900 (free 2,196), no DM3;
               main.c 70, gain.c 10, no markup file
    """
    d = demo_data()
    d["strings"] += ["DM3", HOSTILE_FILE]
    F_MAIN, F_GAIN, R_DM1, R_PM, R_DM3, F_BAD = 0, 1, 4, 5, 7, 8
    d["history"] = {"branch": "main", "regions": [[R_DM1, "data", "words"], [R_PM, "code", "words"], [R_DM3, "data", "words"]], "builds": [
        {"id": "100", "branch": "main", "time": "2026-01-01T10:00:00Z",
         "regions": [[R_DM1, 60, 768, 708, 458], [R_PM, 1800, 4096, 2296, 2296]],
         "files": [[F_MAIN, R_DM1, 50], [F_GAIN, R_DM1, 10]]},
        {"id": "101", "branch": "main", "time": "2026-01-02T10:00:00Z",
         "regions": [[R_DM1, 80, 768, 688, 438], [R_PM, 1800, 4096, 2296, 2296], [R_DM3, 16, 64, 48, 48]],
         "files": [[F_MAIN, R_DM1, 70], [F_GAIN, R_DM1, 10], [F_BAD, R_DM3, 16]]},
        {"id": HOSTILE_BUILD, "branch": "main", "time": "2026-01-03T10:00:00Z",
         "regions": [[R_DM1, 80, 768, 688, 438], [R_PM, 1900, 4096, 2196, 2196]],
         "files": [[F_MAIN, R_DM1, 70], [F_GAIN, R_DM1, 10]]}]}
    return d


WORDS = ["gain", "filter", "coef", "state", "buf", "tmp", "mix", "delay", "tap", "acc", "ramp"]
LARGE_N = 254000


def large_data():
    """254,000 symbols over 2,000 files in three regions, 3,000 sections."""
    strings = ["/src/mod%04d/unit%04d.c" % (f // 50, f) for f in range(2000)] + ["PM", "DM1", "DM2"]
    R = {"PM": 2000, "DM1": 2001, "DM2": 2002}
    regions, files, syms = [], {}, []
    addr = {"PM": 0, "DM1": 0x100000, "DM2": 0x400000}
    kinds = {"PM": ("code", "l"), "DM1": ("data", "v"), "DM2": ("data", "v")}
    for i in range(LARGE_N):
        rn = ("PM", "DM1", "DM2")[i % 3]
        size = 1 + (i * 7919) % 61
        f = (i * 13) % 2000
        kind = kinds[rn][1] if i % 97 else "c"
        if kind == "c":
            syms.append(["K_%s_%d" % (WORDS[i % len(WORDS)], i), "c", None, -1, 0, f, 1 + i % 300, str(i * 3), 0])
            continue
        syms.append(["%s_%s_%d" % (WORDS[(i // 3) % len(WORDS)], WORDS[i % 7], i), kind, addr[rn], R[rn], size, f, 1 + i % 900, None, i % 6 if i % 11 == 0 else 0])
        if syms[-1][8] != 2:
            addr[rn] += size
            files[(f, R[rn])] = files.get((f, R[rn]), 0) + size
    for rn, start in (("PM", 0), ("DM1", 0x100000), ("DM2", 0x400000)):
        used = addr[rn] - start
        secs, step = [], used // 1000
        for k in range(1000):
            a = start + k * step
            secs.append((rn + "|s%d" % k, a, step if k < 999 else used - k * step))
        total = used + used // 3
        regions.append(region(rn, kinds[rn][0], "words", start, total, secs, [(start + used, total - used)]))
    return {"format": 1, "file": "bench.elf", "old_file": None,
            "variant": {"name": "VLR530", "description": "ulvar", "address_width": 24, "data_word_width": 24,
                        "code_word_width": 32, "data_addressing": "word", "code_addressing": "word"},
            "versions": ["Veltro C compiler 3.2.1"],
            "totals": [{"kind": r["kind"], "unit": "words", "size": r["size"], "used": r["used"], "free": r["free"], "free_blocks": 1} for r in regions[:2]],
            "regions": regions, "strings": strings,
            "files": [[f, r, a, None] for (f, r), a in sorted(files.items())],
            "symbols": syms, "changes": None, "budget": None, "disasm": None}


# ---------------------------------------------------------------- browser

driver = None
CSP_HOOK = ("window.__csp=[];document.addEventListener('securitypolicyviolation',"
            "e=>window.__csp.push(e.violatedDirective+' '+e.blockedURI));")


def start_browser():
    global driver
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    chromedriver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    for p in (chromium, chromedriver):
        if not os.access(p, os.X_OK):
            sys.exit("page test: %s not found; scripts/setup installs chromium and chromium-driver" % p)
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        sys.exit("page test: python3-selenium is missing for %s; scripts/setup installs it" % sys.executable)
    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1400,1000",
              "--allow-file-access-from-files", "--disable-extensions", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync"):
        opts.add_argument(a)
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(chromedriver), options=opts)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": CSP_HOOK})


def write_page(name, data, template=None):
    path = os.path.join(OUTDIR, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(embed(template or TEMPLATE, data) if data is not None else TEMPLATE)
    return "file://" + urllib.parse.quote(os.path.abspath(path))


def frag(**state):
    return "#" + urllib.parse.urlencode(state, quote_via=urllib.parse.quote)


def load(url, fresh=True):
    """Loads a page; fresh=True forces a full load even when only the fragment differs."""
    if fresh:
        driver.get("about:blank")
        drain_logs()
    driver.get(url)


def drain_logs():
    driver.get_log("browser")
    driver.get_log("performance")


def js(script, *args):
    return driver.execute_script(script, *args)


def wait(cond, timeout=10.0):
    end = time.time() + timeout
    while True:
        v = cond()
        if v:
            return v
        if time.time() > end:
            raise AssertionError("timed out waiting")
        time.sleep(0.05)


def trouble(page_url):
    """Console errors, CSP violations and every request other than the page itself."""
    page = page_url.split("#")[0]
    out = [e["message"] for e in driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
    out += ["csp: " + v for v in (js("return window.__csp || []") or [])]
    out += ["resource: " + r for r in js("return performance.getEntriesByType('resource').map(e => e.name)")]
    for e in driver.get_log("performance"):
        m = json.loads(e["message"])["message"]
        if m["method"] == "Network.requestWillBeSent":
            u = m["params"]["request"]["url"]
            if u.split("#")[0] != page and u != "about:blank":
                out.append("request: " + u)
    return out


def num(text):
    return int(text.replace(",", "").replace("\u2212", "-"))


class PageTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.demo = demo_data()
        cls.url = write_page("demo.html", cls.demo)

    def open(self, fragment, fresh=True):
        load(self.url + fragment, fresh)
        wait(lambda: js("return document.readyState") == "complete")

    def assertClean(self):
        self.assertEqual(trouble(self.url), [])

    # -------------------------------------------------------- the template
    def test_template_shape(self):
        self.assertEqual(TEMPLATE.count(PLACEHOLDER), 1)
        self.assertRegex(TEMPLATE, r'<script id="sextant-data" type="application/json">/\*SEXTANT-DATA\*/null</script>')
        self.assertIn('http-equiv="Content-Security-Policy" content="%s"' % CSP, TEMPLATE)
        # Nothing that could name another resource: no scheme, no protocol-relative URL, no url().
        self.assertEqual(re.findall(r"(?i)\b(?:https?|ftp|wss?|blob):|\burl\(|(?:src|href)=\"(?!#)", TEMPLATE), [])

    def test_unfilled_template_opens_cleanly(self):
        url = write_page("template-as-is.html", None)
        load(url)
        self.assertIn("template", driver.find_element("id", "main").text)
        self.assertEqual(trouble(url), [])

    def test_request_detector_sees_blocked_loads(self):
        # The no-request checks below are only worth something if a request would show.
        bad = TEMPLATE.replace("</body>", '<img src="http://127.0.0.1:9/x.png"><script>fetch("http://127.0.0.1:9/y").catch(()=>{})</script></body>')
        url = write_page("control.html", self.demo, bad)
        load(url)
        time.sleep(0.3)
        found = trouble(url)
        self.assertTrue(any("img-src" in t for t in found), found)
        self.assertTrue(any("connect-src" in t for t in found), found)

    # -------------------------------------------------------- summary
    def test_summary_figures(self):
        self.open(frag(tab="summary"))
        d = self.demo
        self.assertEqual(driver.find_element("id", "sum-file").text, "demo.elf")
        self.assertEqual([li.text for li in driver.find_elements("css selector", "#sum-versions li")], d["versions"])
        var = {e.get_attribute("data-key"): e.text for e in driver.find_elements("css selector", "#sum-variant dd")}
        self.assertEqual(var["name"], "VLR530")
        self.assertEqual(var["address_width"], "24 bits")
        self.assertEqual(var["data"], "24-bit words, word addressed")
        self.assertEqual(var["code"], "32-bit words, word addressed")
        rows = driver.find_elements("css selector", "#sum-totals tbody tr")
        self.assertEqual(len(rows), len(d["totals"]))
        for row, t in zip(rows, d["totals"]):
            shown = {c.get_attribute("data-fig"): num(c.text) for c in row.find_elements("css selector", "[data-fig]")}
            self.assertEqual(shown, {k: t[k] for k in ("size", "used", "free", "free_blocks")})
        rows = driver.find_elements("css selector", "#sum-regions tbody tr")
        self.assertEqual([r.get_attribute("data-region") for r in rows], [r["name"] for r in d["regions"]])
        for row, r in zip(rows, d["regions"]):
            cells = [c.text for c in row.find_elements("css selector", "td")]
            grew = r["used"] - r["old"]["used"] if r["old"] and r["old"]["used"] != r["used"] else None
            self.assertEqual(cells[1:5], ["0x%06X\u20130x%06X" % (r["start"], r["start"] + r["size"] - 1),
                                          "{:,}".format(r["used"]) + ("" if grew is None else "+%d" % grew),
                                          "{:,} words".format(r["size"]), "{:,}".format(r["largest_free"])])
            self.assertEqual(cells[5], "%.1f%%" % (100 * r["used"] / r["size"]))
        rows[1].click()
        self.assertEqual(js("return location.hash"), "#tab=map")
        self.open(frag(tab="summary"))
        # 15 of the 16 symbols exist in this build (one was removed).
        self.assertEqual(driver.find_element("id", "sum-symbols").text, "15")
        self.assertIn("1 of 2 rules broken", driver.find_element("id", "sum-budget").text)
        self.assertClean()

    # -------------------------------------------------------- memory map
    def test_memory_map_figures_and_scale(self):
        self.open(frag(tab="map"))
        for r in self.demo["regions"]:
            box = driver.find_element("css selector", '.region[data-region="%s"]' % r["name"])
            shown = {e.get_attribute("data-fig"): num(e.text) for e in box.find_elements("css selector", ".figs [data-fig]")}
            self.assertEqual({k: shown[k] for k in ("used", "free", "free_blocks", "largest_free")},
                             {k: r[k] for k in ("used", "free", "free_blocks", "largest_free")}, r["name"])
            # Every section and free block is drawn where its addresses put it along the bar.
            bar = box.find_element("css selector", ".bar")
            geo = js("""const b = arguments[0].getBoundingClientRect();
                        return [...arguments[0].querySelectorAll('.blk')].map(e => { const r = e.getBoundingClientRect();
                          return [e.dataset.name, r.left - b.left - 1, r.width, e.title]; });""", bar)
            width = bar.size["width"] - 2
            expect = [(s["name"], s["start"], s["size"]) for s in r["sections"]] + [("free", f["start"], f["size"]) for f in r["free_list"]]
            self.assertEqual(len(geo), len(expect))
            for (name, left, w, title), (ename, start, size) in zip(geo, expect):
                self.assertEqual(name, ename)
                self.assertAlmostEqual(left, (start - r["start"]) / r["size"] * width, delta=1.0)
                self.assertAlmostEqual(w, max(1.0, size / r["size"] * width), delta=1.0)
                # The hover text: name, inclusive address range in 6 hex digits (24-bit addresses), size.
                self.assertEqual(title, "%s\n0x%06X\u20130x%06X\n%s word%s" % (name, start, start + size - 1, "{:,}".format(size), "" if size == 1 else "s"))
        # Pointing at a block names it under the bar too.
        from selenium.webdriver.common.action_chains import ActionChains
        blk = driver.find_element("css selector", '.region[data-region="DM1"] .blk[data-name="DM1|1.1"]')
        ActionChains(driver).move_to_element(blk).perform()
        self.assertEqual(driver.find_element("css selector", '.region[data-region="DM1"] .hoverline').text, "DM1|1.1  0x000200\u20130x00023F  64 words")
        self.assertClean()

    def test_diff_marks_changed_region(self):
        self.open(frag(tab="map"))
        status = {e.get_attribute("data-region"): e.get_attribute("data-status") for e in driver.find_elements("css selector", ".region")}
        self.assertEqual(status, {r["name"]: r["status"] for r in self.demo["regions"]})
        dm1 = driver.find_element("css selector", '.region[data-region="DM1"]')
        self.assertTrue(dm1.find_element("css selector", "[data-mark=changed]").is_displayed())
        # DM1 used 60 words before and 80 now: +20 beside "used".
        self.assertEqual(dm1.find_element("css selector", ".figs [data-fig=used] ~ .delta").text, "+20")
        pm = driver.find_element("css selector", '.region[data-region="PM"]')
        self.assertEqual(pm.find_elements("css selector", "[data-mark], .delta"), [])
        # The changes view lists the same regions with their growth, and the files.
        self.open(frag(tab="changes"), fresh=False)
        rows = {e.get_attribute("data-region"): e for e in driver.find_elements("css selector", "#chg-regions tbody tr")}
        self.assertEqual(rows["DM1"].get_attribute("data-status"), "changed")
        self.assertEqual(rows["DM1"].find_element("css selector", ".delta").text, "+20")
        files = [e.get_attribute("data-file") for e in driver.find_elements("css selector", "#chg-files tbody tr")]
        # Files whose amount differs from the old one, largest change first: filter.c in DM2 (+812, new),
        # gain.c in PM (+80), filter.c in PM (-20), main.c in DM1 (-12), gain.c in DM1 (+10, new).
        self.assertEqual(files, ["/home/dev/demo/filter.c", "/home/dev/demo/gain.c", "/home/dev/demo/filter.c",
                                 "/home/dev/demo/main.c", "/home/dev/demo/gain.c"])
        driver.find_elements("css selector", "#chg-files tbody tr")[3].click()
        self.assertEqual(js("return location.hash"), "#tab=treemap&zoom=DM1%2F%2Fhome%2Fdev%2Fdemo%2Fmain.c")
        self.assertEqual({t[0]: t[1] for t in self.tiles()}, {"state": 6, "buffer": 64})
        self.assertClean()

    # -------------------------------------------------------- symbols
    def shown_rows(self):
        return js("""return [...document.querySelectorAll('#sym-list .srow')].sort((a, b) => a.dataset.pos - b.dataset.pos)
                     .map(r => [...r.children].map(c => c.textContent));""")

    def test_filter_in_fragment(self):
        names = [s[0] for s in self.demo["symbols"]]
        for q in ("gain", "GAIN", "a", "zzz", "_"):
            with self.subTest(filter=q):
                self.open(frag(tab="symbols", filter=q))
                expect = [n for n in names if q.lower() in n.lower()]
                self.assertEqual([r[0] for r in self.shown_rows()], expect)
                self.assertEqual(driver.find_element("id", "sym-count").text, "%d of %d symbols" % (len(expect), len(names)))
                self.assertEqual(driver.find_element("id", "sym-filter").get_attribute("value"), q)
        self.assertClean()

    def test_row_cells(self):
        self.open(frag(tab="symbols", filter="GAIN_UNITY"))
        # Constant: no address or region; value as given; source gain.c:3; moved since the old build.
        self.assertEqual(self.shown_rows(), [["GAIN_UNITY", "constant", "", "", "", "gain.c:3", "0.999999880790710", "moved"]])
        self.open(frag(tab="symbols", filter="MASK_ALL"), fresh=False)
        self.assertEqual(self.shown_rows()[0][6], "18446744073709551615")
        self.open(frag(tab="symbols", filter="apply_gain"), fresh=False)
        self.assertEqual(self.shown_rows(), [["apply_gain", "label", "0x0003E8", "PM", "420", "gain.c:20", "", "grown"]])

    def test_sort_by_each_column(self):
        syms = self.demo["symbols"]
        strings = self.demo["strings"]
        base = lambda fi: strings[fi] if fi >= 0 else "<unknown>"
        keys = {  # ties keep the data order
            "name": lambda s: s[0], "size": lambda s: s[4], "kind": lambda s: s[1],
            "address": lambda s: (s[2] is None, s[2] or 0), "region": lambda s: strings[s[3]] if s[3] >= 0 else "",
            "source": lambda s: (base(s[5]), s[6]), "change": lambda s: s[8],
            # The values here are all numbers: compared as numbers, symbols without one last.
            "value": lambda s: (s[7] is None, float(s[7]) if s[7] is not None else 0)}
        for col, key in keys.items():
            for desc in (False, True):
                with self.subTest(col=col, desc=desc):
                    self.open(frag(tab="symbols", sort=("-" if desc else "") + col))
                    order = sorted(range(len(syms)), key=lambda i: (key(syms[i]), i))
                    if desc:
                        order.reverse()
                    self.assertEqual([r[0] for r in self.shown_rows()], [syms[i][0] for i in order])
                    sort = driver.find_element("css selector", '.shead [data-col="%s"]' % col).get_attribute("aria-sort")
                    self.assertEqual(sort, "descending" if desc else "ascending")

    def test_view_changes_update_fragment(self):
        self.open(frag(tab="symbols"))
        driver.find_element("css selector", '.shead [data-col="size"]').click()
        self.assertEqual(js("return location.hash"), "#tab=symbols&sort=size")
        driver.find_element("css selector", '.shead [data-col="size"]').click()
        self.assertEqual(js("return location.hash"), "#tab=symbols&sort=-size")
        box = driver.find_element("id", "sym-filter")
        box.send_keys("gain")
        self.assertEqual(js("return location.hash"), "#tab=symbols&filter=gain&sort=-size")
        # Largest first among the names containing "gain" in any case: apply_gain 420, gain_ramp 80, gain_table 8,
        # gain_index 2, then the constants of size 0 in reverse data order (descending reverses ties too).
        gain = ["apply_gain", "gain_ramp", "gain_table", "gain_index", "GAIN_UNITY", "GAIN_SHIFT"]
        self.assertEqual([r[0] for r in self.shown_rows()], gain)
        # Tab switching by keyboard, and the link reproduces the view.
        driver.find_element("id", "tab-symbols").send_keys("\ue014")  # arrow right
        self.assertEqual(js("return location.hash"), "#tab=changes&filter=gain&sort=-size")
        self.assertEqual(js("return document.activeElement.id"), "tab-changes")
        self.open("#tab=symbols&filter=gain&sort=-size")
        self.assertEqual([r[0] for r in self.shown_rows()], gain)
        self.assertClean()

    def test_changed_symbols_marked(self):
        syms = self.demo["symbols"]
        for name, code in (("added", 1), ("removed", 2), ("grown", 3), ("shrunk", 4), ("moved", 5)):
            with self.subTest(change=name):
                self.open(frag(tab="symbols", chg=name))
                rows = js("return [...document.querySelectorAll('#sym-list .srow')].map(r => [r.children[0].textContent, r.className])")
                self.assertEqual([r[0] for r in rows], [s[0] for s in syms if s[8] == code])
                self.assertTrue(all(("ch-%d" % code) in r[1].split() for r in rows))

    def test_keyboard_rows_and_selection(self):
        self.open(frag(tab="symbols", filter="gain"))
        rows = driver.find_elements("css selector", "#sym-list .srow")
        rows[0].click()
        self.assertEqual(js("return location.hash"), "#tab=symbols&filter=gain&sym=apply_gain")
        self.assertIn("apply_gain", driver.find_element("id", "sym-detail").text)
        js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true}))")
        self.assertEqual(js("return document.activeElement.firstChild.textContent"), "gain_ramp")
        self.assertIn("sym=gain_ramp", js("return location.hash"))
        # Enter on a symbol without a listing selects it and keeps the filter.
        js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true}))")
        driver.switch_to.active_element.send_keys("\ue007")
        self.assertEqual(js("return location.hash"), "#tab=symbols&filter=gain&sym=gain_table")
        js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', bubbles: true}))")
        # Enter on a function with a listing opens it; only that function is rendered.
        js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', bubbles: true}))")
        driver.switch_to.active_element.send_keys("\ue007")
        self.assertEqual(js("return new URLSearchParams(location.hash.slice(1)).get('tab')"), "disasm")
        self.assertEqual(js("return new URLSearchParams(location.hash.slice(1)).get('fn')"), "apply_gain")
        self.assertClean()

    def test_selected_symbol_from_fragment(self):
        self.open(frag(tab="symbols", sym="delay_line"))
        sel = driver.find_elements("css selector", '#sym-list .srow[aria-selected="true"]')
        self.assertEqual([s.find_element("css selector", ".nm").text for s in sel], ["delay_line"])
        # 0x8200 in DM2, 300 words, filter.c line 4, added in this build.
        self.assertEqual(driver.find_element("id", "sym-detail").text.split("\n"),
                         ["delay_line", "Name", "delay_line", "Kind", "variable", "Address", "0x008200 \u2013 0x00832B",
                          "Region", "DM2 (data)", "Size", "300 words", "Source", "/home/dev/demo/filter.c:4", "Change", "added"])

    # -------------------------------------------------------- treemap
    def tiles(self):
        return js("""const b = document.getElementById('tm').getBoundingClientRect();
                     return [...document.querySelectorAll('#tm .tile')].map(t => { const r = t.getBoundingClientRect();
                       return [t.dataset.name, +t.dataset.value, r.width * r.height, b.width * b.height, t.className]; });""")

    def assertTilesProportional(self, tiles):
        total = sum(t[1] for t in tiles)
        for name, value, area, box, _ in tiles:
            self.assertAlmostEqual(area / box, value / total, delta=0.01, msg=name)

    def test_treemap_levels(self):
        d = self.demo
        S = d["strings"]
        # Top: regions sized by the memory of their files (PM 1800, DM2 812, DM1 80).
        self.open(frag(tab="treemap"))
        tiles = self.tiles()
        self.assertEqual({t[0]: t[1] for t in tiles}, {"PM": 1800, "DM2": 812, "DM1": 80})
        self.assertTilesProportional(tiles)
        # A region: its files.
        self.open(frag(tab="treemap", zoom="PM"), fresh=False)
        tiles = self.tiles()
        self.assertEqual({t[0]: t[1] for t in tiles}, {S[f[0]]: f[2] for f in d["files"] if S[f[1]] == "PM"})
        self.assertTilesProportional(tiles)
        self.assertIn("ch-grown", [t for t in tiles if t[0].endswith("gain.c")][0][4])
        # A file (by base name): its symbols in that region, current build only.
        self.open(frag(tab="treemap", zoom="DM1/main.c"))
        tiles = self.tiles()
        expect = {s[0]: s[4] for s in d["symbols"] if s[5] == 0 and s[3] >= 0 and S[s[3]] == "DM1" and s[4] > 0 and s[8] != 2}
        self.assertEqual(expect, {"state": 6, "buffer": 64})
        self.assertEqual({t[0]: t[1] for t in tiles}, expect)
        crumbs = driver.find_elements("css selector", "#tm-crumbs button")
        self.assertEqual([c.text for c in crumbs], ["All regions", "DM1", "main.c"])
        crumbs[1].click()
        self.assertEqual(js("return location.hash"), "#tab=treemap&zoom=DM1")
        # main.c (70) and gain.c (10) hold DM1's memory; the unknown file's 0 draws nothing.
        self.assertEqual({t[0]: t[1] for t in self.tiles()}, {"/home/dev/demo/main.c": 70, "/home/dev/demo/gain.c": 10})
        driver.find_element("css selector", "#tm-crumbs button").click()
        self.assertEqual(len(self.tiles()), 3)
        # Escape zooms out one level.
        self.open(frag(tab="treemap", zoom="DM1/main.c"), fresh=False)
        driver.find_element("css selector", "#tm .tile").send_keys("\ue00c")
        self.assertEqual(js("return location.hash"), "#tab=treemap&zoom=DM1")
        self.assertEqual(js("return document.activeElement.className.split(' ')[0]"), "tile")
        self.assertClean()

    def test_treemap_click_and_remainder(self):
        self.open(frag(tab="treemap"))
        driver.find_element("css selector", '#tm .tile[data-name="PM"]').click()
        driver.find_element("css selector", '#tm .tile[data-name="/home/dev/demo/gain.c"]').send_keys("\ue007")
        self.assertEqual(js("return document.activeElement.dataset.name"), "apply_gain")  # the largest tile of gain.c
        self.assertEqual(js("return location.hash"), "#tab=treemap&zoom=PM%2F%2Fhome%2Fdev%2Fdemo%2Fgain.c")
        # gain.c holds 500 words of PM: apply_gain 420 + gain_ramp 80 leave nothing over.
        self.assertEqual({t[0]: t[1] for t in self.tiles()}, {"apply_gain": 420, "gain_ramp": 80})
        driver.find_element("css selector", '#tm .tile[data-name="apply_gain"]').click()
        # The zoom stays in the fragment for the way back to the treemap.
        self.assertEqual(js("return location.hash"), "#tab=disasm&zoom=PM%2F%2Fhome%2Fdev%2Fdemo%2Fgain.c&sym=apply_gain&fn=apply_gain")
        # gain.c in DM1: 10 words, gain_table 8 + gain_index 2. filter.c in DM2: 812 words, symbols 812.
        # PM's main.c: 880 words, symbol main 880. Make a remainder: crt0.s 120 words, _start 120 -> none;
        # so check the remainder on a copy whose file amount exceeds its symbols.
        d = demo_data()
        d["files"][1][2] = 900  # main.c in PM: 900 words, main covers 880
        url = write_page("remainder.html", d)
        load(url + frag(tab="treemap", zoom="PM/main.c"))
        self.assertEqual({t[0]: t[1] for t in self.tiles()}, {"main": 880, "(not in a symbol)": 20})
        self.assertEqual(trouble(url), [])

    # -------------------------------------------------------- budget and listing
    def test_budget(self):
        self.open(frag(tab="budget"))
        rows = driver.find_elements("css selector", "#budget-rules tbody tr")
        self.assertEqual([(r.get_attribute("data-broken"), r.find_elements("css selector", "td")[1].text) for r in rows],
                         [("true" if b["broken"] else "false", b["rule"]) for b in self.demo["budget"]])
        self.assertEqual(driver.find_element("id", "tab-budget").text, "Budget1 broken")

    def test_listing_renders_only_chosen_function(self):
        self.open(frag(tab="disasm", fn="apply_gain"))
        rows = js("return [...document.querySelectorAll('#asm tr')].map(r => [r.className, r.textContent])")
        # Source rows appear where the line changes: lines 21, 22, 23 (23 has no text).
        self.assertEqual(rows, [
            ["src", "gain.c:21      int x = in[i];"], ["", "0x0003E80A1B2C3Dr0 = dm(i0, m1);"],
            ["src", "gain.c:22      out[i] = x * g;"], ["", "0x0003E90A1B2C3Er1 = r0 * r2 (ss);"], ["", "0x0003EA0A1B2C3Fdm(i1, m1) = r1;"],
            ["src", "gain.c:23"], ["", "0x0003EB0C000000rts;"]])
        self.assertNotIn("jump main", driver.find_element("tag name", "body").text)
        self.open(frag(tab="disasm", fn="fir_filter"), fresh=False)
        self.assertEqual(driver.find_element("id", "fn-missing").text, "No listing for fir_filter.")
        self.open(frag(tab="disasm"), fresh=False)
        self.assertEqual([b.text for b in driver.find_elements("css selector", ".fnlist button")], ["apply_gain", "main"])
        self.assertClean()

    # -------------------------------------------------------- names are text
    def test_names_are_text(self):
        d = hostile_data()
        url = write_page("hostile.html", d)
        evil = "</script><b>x</b>"
        for fragment in (frag(tab="summary"), frag(tab="map"), frag(tab="symbols", filter="<b>"),
                         frag(tab="treemap", zoom="DM1/" + d["strings"][0]), frag(tab="changes"), frag(tab="budget"),
                         frag(tab="symbols", sym=evil), frag(tab="disasm")):
            with self.subTest(fragment=fragment):
                load(url + fragment)
                self.assertEqual(js("return document.querySelectorAll('b, i, img').length"), 0)
                self.assertIsNone(js("return window.__pwned"))
                self.assertEqual(trouble(url), [])
        load(url + frag(tab="symbols", filter="<b>"))
        self.assertEqual([r[0] for r in self.shown_rows()], [evil])
        self.assertEqual(self.shown_rows()[0][6], "<b>1</b>")
        load(url + frag(tab="symbols", filter="sep"))
        self.assertEqual([r[0] for r in self.shown_rows()], ["line\u2028sep\u2029x"])
        load(url + frag(tab="treemap", zoom="DM1/" + d["strings"][0]))
        self.assertIn(evil, [t[0] for t in self.tiles()])
        load(url + frag(tab="summary"))
        self.assertEqual(js("return document.getElementById('title-file').textContent"), "<i>demo</i>.elf  vs  demo-old.elf")
        self.assertIn("</script><b>version</b>", driver.find_element("id", "sum-versions").text)


class LargeTest(unittest.TestCase):
    """254,000 symbols: the first views within 3 s, a filter within 200 ms."""

    @classmethod
    def setUpClass(cls):
        cls.data = large_data()
        cls.url = write_page("large.html", cls.data)
        size = os.path.getsize(os.path.join(OUTDIR, "large.html"))
        sym_bytes = len(json.dumps(cls.data["symbols"], separators=(",", ":")))
        print("\nlarge page: %d symbols, %.1f MB, %.1f octets per symbol" % (LARGE_N, size / 1e6, sym_bytes / LARGE_N), file=sys.stderr)

    def test_first_views_are_quick(self):
        for tab in ("summary", "map"):
            with self.subTest(tab=tab):
                driver.get("about:blank")
                drain_logs()
                t0 = time.time()
                driver.get(self.url + frag(tab=tab))
                wall = time.time() - t0
                ready = js("return performance.getEntriesByName('sextant-ready')[0].startTime")
                shown = js("return document.querySelectorAll('#view-%s .region, #view-%s #sum-totals tr').length" % (tab, tab))
                print("large page, %s: ready %.0f ms after navigation start, load returned after %.0f ms" % (tab, ready, wall * 1000), file=sys.stderr)
                self.assertGreater(shown, 0)
                self.assertLess(ready, 3000)
                self.assertLess(wall, 3.0)
                self.assertEqual(trouble(self.url), [])
                driver.save_screenshot(os.path.join(OUTDIR, "page-large-%s.png" % tab))
        # Figures of the map equal the data's.
        for r in self.data["regions"]:
            box = driver.find_element("css selector", '.region[data-region="%s"]' % r["name"])
            self.assertEqual(num(box.find_element("css selector", "[data-fig=used]").text), sum(s["size"] for s in r["sections"]))
            self.assertEqual(len(box.find_elements("css selector", ".blk.sec")), 1000)

    def test_treemap_on_large_data(self):
        S = self.data["strings"]
        for zoom in ("", "DM1", "DM1/" + S[13]):
            with self.subTest(zoom=zoom):
                driver.get("about:blank")
                drain_logs()
                driver.get(self.url + frag(tab="treemap", zoom=zoom))
                ready = js("return performance.getEntriesByName('sextant-ready')[0].startTime")
                print("large page, treemap %r: ready %.0f ms after navigation start" % (zoom, ready), file=sys.stderr)
                self.assertLess(ready, 3000)
                tiles = js("return [...document.querySelectorAll('#tm .tile')].map(t => +t.dataset.value)")
                self.assertLessEqual(len(tiles), 2500)
                # Whatever is lumped together, the tiles add up to the level's whole.
                if zoom == "":
                    whole = sum(f[2] for f in self.data["files"])
                elif zoom == "DM1":
                    whole = sum(f[2] for f in self.data["files"] if S[f[1]] == "DM1")
                else:
                    whole = sum(s[4] for s in self.data["symbols"] if s[5] == 13 and s[3] >= 0 and S[s[3]] == "DM1" and s[8] != 2)
                self.assertEqual(sum(tiles), whole)
                driver.save_screenshot(os.path.join(OUTDIR, "page-large-treemap-%d.png" % (zoom.count("/") + bool(zoom))))
                self.assertEqual(trouble(self.url), [])

    def test_filter_speed_and_result(self):
        load(self.url + frag(tab="symbols"))
        names = [s[0] for s in self.data["symbols"]]
        self.assertLess(js("return document.querySelectorAll('#sym-list .srow').length"), 200)  # virtualised
        measure = """const done = arguments[arguments.length - 1], q = arguments[0];
            const box = document.getElementById('sym-filter'), t0 = performance.now();
            box.value = q; box.dispatchEvent(new Event('input'));
            document.getElementById('sym-list').offsetHeight;   // layout included
            const t1 = performance.now();
            requestAnimationFrame(() => setTimeout(() => done([t1 - t0, performance.now() - t0,
              +document.getElementById('sym-count').dataset.n,
              [...document.querySelectorAll('#sym-list .srow')].sort((a, b) => a.dataset.pos - b.dataset.pos).slice(0, 20).map(r => r.firstChild.textContent)])));"""
        for q in ("gain", "tap_gain", "ramp_mix_1", "K_", "nothing-like-this"):
            with self.subTest(filter=q):
                sync, painted, n, first = driver.execute_async_script(measure, q)
                expect = [x for x in names if q.lower() in x.lower()]
                print("large page, filter %r: %d matches, %.1f ms to the answer, %.1f ms to the next frame" % (q, n, sync, painted), file=sys.stderr)
                self.assertEqual(n, len(expect))
                self.assertEqual(first, expect[:len(first)])
                self.assertEqual(len(first), min(20, len(expect)))
                self.assertLess(sync, 200)
        t0 = time.time()
        driver.find_element("css selector", '.shead [data-col="name"]').click()
        wait(lambda: "sort=name" in js("return location.hash"))
        print("large page, sort by name (first time): %.0f ms" % ((time.time() - t0) * 1000), file=sys.stderr)
        self.assertEqual(trouble(self.url), [])


class TrendTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.url = write_page("trend.html", trend_data())

    def open(self, fragment):
        load(self.url + fragment)
        wait(lambda: js("return document.readyState") == "complete")

    def clean(self):
        self.assertEqual(js("return document.querySelectorAll('b, i, img').length"), 0)
        self.assertIsNone(js("return window.__pwned"))
        self.assertEqual(trouble(self.url), [])

    def changes(self):
        """{region: {figure: change}} and [(file, region, change)] of the open build."""
        regions = js("""const o = {};
            for (const tr of document.querySelectorAll('#trend-regions tbody tr'))
              o[tr.dataset.region] = Object.fromEntries([...tr.querySelectorAll('td[data-fig]')].map(td => [td.dataset.fig, td.dataset.change]));
            return o;""")
        files = js("""return [...document.querySelectorAll('#trend-files tbody tr')]
                      .map(tr => [tr.dataset.file, tr.dataset.region, +tr.dataset.change])""")
        return regions, [tuple(f) for f in files]

    def test_only_with_history(self):
        load(write_page("demo.html", demo_data()) + frag(tab="trend"))
        self.assertEqual(js("return document.getElementById('tab-trend')"), None)
        self.assertEqual(js("return location.hash"), "#tab=trend")  # an unknown tab falls back
        self.assertFalse(js("return document.getElementById('view-summary').hidden"))
        # A database without builds (of the branch): the tab says so, no chart.
        d = demo_data()
        d["history"] = {"branch": "release", "regions": [], "builds": []}
        url = write_page("trend-empty.html", d)
        load(url + frag(tab="trend", build="7"))
        text = driver.find_element("id", "view-trend").text
        self.assertIn("0 builds of branch release", text)
        self.assertIn("holds no builds of this branch", text)
        self.assertIn("No build 7 is recorded", text)
        self.assertEqual(js("return document.querySelectorAll('svg.chart').length"), 0)
        self.assertEqual(trouble(url), [])

    def test_chart_points_and_scale(self):
        self.open(frag(tab="trend"))
        charts = js("""return [...document.querySelectorAll('#view-trend svg.chart')].map(svg => {
            const ys = [...svg.querySelectorAll('line.gridline')].map(l => +l.getAttribute('y1'));
            return [svg.dataset.region, Math.max(...ys), Math.min(...ys),
                    [...svg.querySelectorAll('circle.pt')].map(c => [c.dataset.build, +c.dataset.used, +c.dataset.size,
                      +c.getAttribute('cx'), +c.getAttribute('cy'), c.querySelector('title').textContent])]; })""")
        # Regions in the order they first appear; one point per build that has the region.
        self.assertEqual([c[0] for c in charts], ["DM1", "PM", "DM3"])
        pts = {c[0]: c[3] for c in charts}
        self.assertEqual([(p[0], p[1], p[2]) for p in pts["DM1"]], [("100", 60, 768), ("101", 80, 768), (HOSTILE_BUILD, 80, 768)])
        self.assertEqual([(p[0], p[1], p[2]) for p in pts["PM"]], [("100", 1800, 4096), ("101", 1800, 4096), (HOSTILE_BUILD, 1900, 4096)])
        self.assertEqual([(p[0], p[1], p[2]) for p in pts["DM3"]], [("101", 16, 64)])
        # Left to right in build order, at the same x in every chart.
        self.assertEqual([p[3] for p in pts["DM1"]], sorted(p[3] for p in pts["DM1"]))
        self.assertEqual([p[3] for p in pts["PM"]], [p[3] for p in pts["DM1"]])
        self.assertEqual(pts["DM3"][0][3], pts["DM1"][1][3])
        # Heights to scale: the gridlines span 0 to the largest size
        # (768 words for DM1, so 60 sits at 60/768 of the way up).
        for name, y0, ytop, points in charts:
            top = max(p[2] for p in points)
            for b, used, size, cx, cy, title in points:
                self.assertAlmostEqual((y0 - cy) / (y0 - ytop), used / top, places=2, msg=(name, b))
        # Titles name the build, its time and the figures.
        self.assertEqual(pts["PM"][2][5], HOSTILE_BUILD + " \u00b7 2026-01-03T10:00:00Z \u00b7 main\n1,900 words used of 4,096 words")
        self.assertEqual(pts["DM3"][0][5].split("\n")[1], "16 words used of 64 words")
        self.clean()

    def test_a_build_against_the_one_before(self):
        # 101 against 100: DM1 used +20, free and largest free -20 (708 to
        # 688, 458 to 438); DM3 is new (0 to 16); main.c +20 in DM1, the markup
        # file new in DM3; gain.c the same, so not listed.
        self.open(frag(tab="trend", build="101"))
        regions, files = self.changes()
        self.assertEqual(regions["DM1"], {"used": "20", "free": "-20", "largest_free": "-20", "size": "0"})
        self.assertEqual(regions["PM"], {"used": "0", "free": "0", "largest_free": "0", "size": "0"})
        self.assertEqual(regions["DM3"]["used"], "16")
        self.assertIn("added", js("return document.querySelector('#trend-regions tr[data-region=DM3]').textContent"))
        self.assertEqual(files, [("/home/dev/demo/main.c", "DM1", 20), (HOSTILE_FILE, "DM3", 16)])
        self.assertIn(HOSTILE_FILE, driver.find_element("id", "trend-files").text)
        self.assertEqual(js("return document.querySelector('svg.chart[data-region=DM1] circle.sel').dataset.build"), "101")
        self.clean()
        # The markup build against 101: PM +100, DM3 gone (-16), the markup file gone.
        self.open(frag(tab="trend", build=HOSTILE_BUILD))
        regions, files = self.changes()
        self.assertEqual(regions["PM"], {"used": "100", "free": "-100", "largest_free": "-100", "size": "0"})
        self.assertEqual(regions["DM3"]["used"], "-16")
        self.assertIn("gone", js("return document.querySelector('#trend-regions tr[data-region=DM3]').textContent"))
        self.assertEqual(files, [(HOSTILE_FILE, "DM3", -16)])
        self.assertIn("Build " + HOSTILE_BUILD, driver.find_element("id", "trend-build").text)
        self.clean()
        # The first build has nothing before it: figures, no changes.
        self.open(frag(tab="trend", build="100"))
        regions, files = self.changes()
        self.assertEqual(regions["DM1"], {"used": "", "free": "", "largest_free": "", "size": ""})
        self.assertEqual(files, [])
        self.assertIn("first recorded build", driver.find_element("id", "trend-build").text)
        # An unknown build says so.
        self.open(frag(tab="trend", build="999"))
        self.assertIn("999", driver.find_element("id", "trend-missing").text)
        self.clean()

    def test_keyboard_and_clicks(self):
        self.open(frag(tab="summary"))
        # The tab list reaches Trend with the arrow keys (it is the last tab).
        driver.find_element("id", "tab-summary").send_keys("\ue012")  # ArrowLeft wraps to the last
        self.assertEqual(js("return location.hash"), "#tab=trend")
        self.assertEqual(js("return document.activeElement.id"), "tab-trend")
        # Tab reaches one point per chart, the newest build's; the arrow keys
        # move along the builds, Enter opens one and keeps the focus on it.
        tabbable = js("""return [...document.querySelectorAll('circle.pt')].filter(c => c.tabIndex === 0)
                         .map(c => [c.closest('svg').dataset.region, c.dataset.build])""")
        self.assertEqual(tabbable, [["DM1", HOSTILE_BUILD], ["PM", HOSTILE_BUILD], ["DM3", "101"]])
        js("document.querySelector('svg.chart[data-region=PM] circle.pt[tabindex=\"0\"]').focus()")
        driver.switch_to.active_element.send_keys("\ue012")  # ArrowLeft: build 101
        self.assertEqual(js("return document.activeElement.dataset.build"), "101")
        driver.switch_to.active_element.send_keys("\ue007")
        self.assertEqual(js("return new URLSearchParams(location.hash.slice(1)).get('build')"), "101")
        self.assertEqual(js("return [document.activeElement.dataset.build, document.activeElement.closest('svg').dataset.region]"), ["101", "PM"])
        # A click on another point, then "close".
        driver.find_element("css selector", 'svg.chart[data-region="DM1"] circle.pt[data-build="100"]').click()
        self.assertEqual(js("return document.getElementById('trend-build').dataset.build"), "100")
        driver.find_element("link text", "close").click()
        self.assertEqual(js("return location.hash"), "#tab=trend")
        self.assertIsNone(js("return document.getElementById('trend-build')"))
        self.clean()

    def test_screenshots(self):
        for scheme in ("light", "dark"):
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
            self.open(frag(tab="trend", build="101"))
            bg = js("return getComputedStyle(document.querySelector('.trend-region')).backgroundColor")
            luma = sum(w * int(v) for w, v in zip((0.2126, 0.7152, 0.0722), re.findall(r"\d+", bg)[:3])) / 255
            self.assertEqual(luma > 0.5, scheme == "light", bg)
            self.assertTrue(driver.save_screenshot(os.path.join(OUTDIR, "page-trend-%s.png" % scheme)))
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})


class Screenshots(unittest.TestCase):
    def test_screenshots(self):
        url = write_page("demo.html", demo_data())
        shots = [("summary", frag(tab="summary")), ("map", frag(tab="map")), ("treemap", frag(tab="treemap", zoom="PM")),
                 ("symbols", frag(tab="symbols", sort="-size", sym="buffer")), ("disasm", frag(tab="disasm", fn="apply_gain")), ("changes", frag(tab="changes")), ("budget", frag(tab="budget"))]
        for scheme in ("light", "dark"):
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
            for name, fragment in shots:
                load(url + fragment)
                # The page follows the scheme: dark text on a light ground or the reverse.
                bg, fg = js("const c = getComputedStyle(document.body); return [c.backgroundColor, c.color]")
                luma = lambda c: sum(w * int(v) for w, v in zip((0.2126, 0.7152, 0.0722), re.findall(r"\d+", c)[:3])) / 255
                self.assertEqual((luma(bg) > 0.5, luma(fg) > 0.5), (scheme == "light", scheme == "dark"), (scheme, bg, fg))
                path = os.path.join(OUTDIR, "page-%s-%s.png" % (name, scheme))
                self.assertTrue(driver.save_screenshot(path))
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        print("screenshots in %s" % OUTDIR, file=sys.stderr)


def main():
    global TEMPLATE, OUTDIR
    if len(sys.argv) < 3:
        sys.exit("usage: page_test.py TEMPLATE OUTDIR [unittest arguments, e.g. -k treemap]")
    with open(sys.argv[1], encoding="utf-8") as f:
        TEMPLATE = f.read()
    OUTDIR = os.path.abspath(sys.argv[2])
    os.makedirs(OUTDIR, exist_ok=True)
    start_browser()
    try:
        prog = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:], exit=False)
    finally:
        driver.quit()
    sys.exit(0 if prog.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
