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
    # name, kind, address, region, size, file, line, value, change[, old address, old size, old value]
    # apply_gain grew from 400 to 420 words, fir_filter shrank from 320 to 300
    # and moved from 1,480; GAIN_UNITY was 0.5; old_scratch (12 words at 600) is gone.
    sym += [["main", "l", 120, R_PM, 880, F_MAIN, 12, None, 0],
            ["_start", "l", 0, R_PM, 120, F_CRT, 3, None, 0],
            ["apply_gain", "l", 1000, R_PM, 420, F_GAIN, 20, None, 3, 1000, 400, None],
            ["gain_ramp", "l", 1420, R_PM, 80, F_GAIN, 61, None, 1, None, None, None],
            ["fir_filter", "l", 1500, R_PM, 300, F_FILT, 8, None, 4, 1480, 320, None],
            ["state", "v", 256, R_DM1, 6, F_MAIN, 5, None, 0],
            ["buffer", "v", 512, R_DM1, 64, F_MAIN, 6, None, 0],
            ["gain_table", "v", 576, R_DM1, 8, F_GAIN, 4, None, 1, None, None, None],
            ["gain_index", "v", 584, R_DM1, 2, F_GAIN, 5, None, 0],
            ["coefs", "v", 0x8000, R_DM2, 512, F_FILT, 3, None, 1, None, None, None],
            ["delay_line", "v", 0x8200, R_DM2, 300, F_FILT, 4, None, 1, None, None, None],
            ["old_scratch", "v", 600, R_DM1, 12, F_MAIN, 9, None, 2, 600, 12, None],
            ["GAIN_SHIFT", "c", None, -1, 0, F_GAIN, 2, "3", 0],
            ["GAIN_UNITY", "c", None, -1, 0, F_GAIN, 3, "0.999999880790710", 6, None, None, "0.500000"],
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
        # Listings in address order: [address, size, label, symbol row, chunk]; a chunk line is
        # offset, raw, text, then file:line and a source index where the location changes.
        "disasm": {"functions": [
            [120, 2, "main", 0, "0\t11223344\tcall apply_gain;\t%d:14\t2\n1\t11223345\tjump main;\t%d:15\t3" % (F_MAIN, F_MAIN)],
            [1000, 4, "apply_gain", 2, "0\t0A1B2C3D\tr0 = dm(i0, m1);\t%d:21\t0\n1\t0A1B2C3E\tr1 = r0 * r2 (ss);\t%d:22\t1\n"
                                       "2\t0A1B2C3F\tdm(i1, m1) = r1;\n3\t0C000000\trts;\t%d:23" % (F_GAIN, F_GAIN, F_GAIN)]],
            "sources": ["  int x = in[i];", "  out[i] = x * g;", "  apply_gain(buffer, 64);", "  for (;;) {}"]},
    }


def hostile_data():
    """Names that are markup, and JavaScript line separators, in every name slot."""
    d = demo_data()
    d["file"] = "<i>demo</i>.elf"
    d["versions"].append("</script><b>version</b>")
    d["strings"][0] = "/src/<img src=x onerror=\"window.__pwned=1\">.c"
    d["symbols"].append(["</script><b>x</b>", "v", 590, 4, 4, 0, 7, "<b>1</b>", 1])
    d["symbols"].append(["line\u2028sep\u2029x", "v", 594, 4, 2, 0, 8, None, 0])
    # JSON's own punctuation, escaped quotes and backslashes: the page finds
    # its document's members by scanning the text, and must not stop here.
    d["symbols"].append(['q\\"],"symbols":[{\\', "v", 596, 4, 1, 0, 9, '"}]\\', 0])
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


SCHEMA_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "schema",
                           "sextant-report-page.schema.json")
_validator = None


def validate(data):
    """Holds a page's data against the page-data schema (python3-jsonschema)."""
    global _validator
    if _validator is None:
        import jsonschema
        with open(SCHEMA_PATH, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        _validator = jsonschema.Draft202012Validator(schema)
    errors = sorted(_validator.iter_errors(data), key=lambda e: list(e.absolute_path))
    if errors:
        raise AssertionError("page data against the schema: " + "; ".join(
            "%s: %s" % ("/".join(map(str, e.absolute_path)), e.message[:200]) for e in errors[:5]))


def write_page(name, data, template=None):
    if data is not None:
        validate(data)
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


def natural_key(name):
    """Names as people sort them: a run of digits by its value (then fewer
    leading zeros first), every other character by its code point.  A digit
    run is keyed by '0', which no other character equals, so that it sorts
    among the other characters as its first digit would."""
    return [(48, int(t), len(t)) if t[0] in "0123456789" else (ord(t), 0, 0) for t in re.findall(r"[0-9]+|[^0-9]", name)]


def size_change(s):
    """A symbol row's change of size: all of it for an added or removed one."""
    old = s[10] if len(s) > 10 else None
    if s[8] == 1:
        return s[4]
    if s[8] == 2:
        return -(old if old is not None else s[4])
    return s[4] - old if old is not None else 0


def choose(select_id, value):
    """Picks an option of a select element as a person would (a change event)."""
    js("const s = document.getElementById(arguments[0]); s.value = arguments[1]; s.dispatchEvent(new Event('change'))", select_id, value)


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
        # Constant: no address or region; value as given; source gain.c:3; its value changed (no size to change).
        self.assertEqual(self.shown_rows(), [["GAIN_UNITY", "constant", "", "", "", "gain.c:3", "0.999999880790710", "changed", ""]])
        self.open(frag(tab="symbols", filter="MASK_ALL"), fresh=False)
        self.assertEqual(self.shown_rows()[0][6], "18446744073709551615")
        self.open(frag(tab="symbols", filter="apply_gain"), fresh=False)
        # 420 words now, 400 before: +20.
        self.assertEqual(self.shown_rows(), [["apply_gain", "label", "0x0003E8", "PM", "420", "gain.c:20", "", "grown", "+20"]])
        self.open(frag(tab="symbols", filter="old_scratch"), fresh=False)
        self.assertEqual(self.shown_rows()[0][7:], ["removed", "\u221212"])

    def test_sort_by_each_column(self):
        syms = self.demo["symbols"]
        strings = self.demo["strings"]
        base = lambda fi: strings[fi] if fi >= 0 else "<unknown>"
        keys = {  # ties keep the data order
            "name": lambda s: natural_key(s[0]), "size": lambda s: s[4], "kind": lambda s: s[1],
            "address": lambda s: (s[2] is None, s[2] or 0), "region": lambda s: strings[s[3]] if s[3] >= 0 else "",
            "source": lambda s: (natural_key(base(s[5])), s[6]), "change": lambda s: s[8], "delta": size_change,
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
        for name, code in (("added", 1), ("removed", 2), ("grown", 3), ("shrunk", 4), ("moved", 5), ("changed", 6)):
            with self.subTest(change=name):
                self.open(frag(tab="symbols", chg=name))
                rows = js("return [...document.querySelectorAll('#sym-list .srow')].map(r => [r.children[0].textContent, r.className])")
                self.assertEqual([r[0] for r in rows], [s[0] for s in syms if s[8] == code])
                self.assertTrue(all(("ch-%d" % code) in r[1].split() for r in rows))

    def test_keyboard_rows_and_selection(self):
        self.open(frag(tab="symbols", filter="gain"))
        rows = driver.find_elements("css selector", "#sym-list .srow")
        rows[0].click()
        # A symbol is named by its name and address (1000 = 0x3E8), so that namesakes are told apart.
        self.assertEqual(js("return location.hash"), "#tab=symbols&filter=gain&sym=apply_gain%400x0003E8")
        self.assertIn("apply_gain", driver.find_element("id", "sym-detail").text)
        js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true}))")
        self.assertEqual(js("return document.activeElement.firstChild.textContent"), "gain_ramp")
        self.assertIn("sym=gain_ramp%400x00058C", js("return location.hash"))  # 1420
        # Enter on a symbol without a listing selects it and keeps the filter.
        js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true}))")
        driver.switch_to.active_element.send_keys("\ue007")
        self.assertEqual(js("return location.hash"), "#tab=symbols&filter=gain&sym=gain_table%400x000240")  # 576
        js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', bubbles: true}))")
        # Enter on a function with a listing opens it; only that function is rendered.
        js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', bubbles: true}))")
        driver.switch_to.active_element.send_keys("\ue007")
        self.assertEqual(js("return new URLSearchParams(location.hash.slice(1)).get('tab')"), "disasm")
        self.assertEqual(js("return new URLSearchParams(location.hash.slice(1)).get('fn')"), "0x0003E8")
        self.assertClean()

    def test_selected_symbol_from_fragment(self):
        self.open(frag(tab="symbols", sym="delay_line"))
        sel = driver.find_elements("css selector", '#sym-list .srow[aria-selected="true"]')
        self.assertEqual([s.find_element("css selector", ".nm").text for s in sel], ["delay_line"])
        # 0x8200 in DM2, 300 words, filter.c line 4, added in this build.
        self.assertEqual(driver.find_element("id", "sym-detail").text.split("\n"),
                         ["delay_line", "Name", "delay_line", "Kind", "variable", "Address", "0x008200 \u2013 0x00832B",
                          "Region", "DM2 (data)", "Size", "300 words", "Source", "/home/dev/demo/filter.c:4", "Change", "added",
                          "Size change", "+300"])
        # A grown symbol names its old size; a moved one its old address (fir_filter: 1,480 = 0x5C8, 320 words).
        self.open(frag(tab="symbols", sym="fir_filter"), fresh=False)
        text = driver.find_element("id", "sym-detail").text.split("\n")
        self.assertEqual(text[text.index("Address before") + 1], "0x0005C8")
        self.assertEqual(text[text.index("Size before") + 1], "320 words")
        self.assertEqual(text[text.index("Size change") + 1], "\u221220")

    def test_natural_name_order(self):
        # Digit runs by their value: hand-ordered.
        names = ["unit10.c", "fn_0_10", "unit2.c", "fn_0_1", "unit1.c", "fn_0_2", "x007", "x7", "x10"]
        d = demo_data()
        d["symbols"] = [[n, "v", 256 + k, 4, 1, 0, 1, None, 0] for k, n in enumerate(names)]
        url = write_page("natural.html", d)
        load(url + frag(tab="symbols", sort="name"))
        self.assertEqual([r[0] for r in self.shown_rows()],
                         ["fn_0_1", "fn_0_2", "fn_0_10", "unit1.c", "unit2.c", "unit10.c", "x7", "x007", "x10"])
        self.assertEqual(trouble(url), [])

    def test_questions(self):
        # What is at 0x000200 (buffer: 512..575 in DM1, and main: 120..999 in
        # PM, whose addresses are a space of their own), what lies in
        # 0x240-0x24F (gain_table 576..583, gain_index 584..585, main), in a
        # range given backwards; with the region, only that memory's.
        for q, region, expect in (("0x000200", "", ["main", "buffer"]), ("0x23F", "DM1", ["buffer"]),
                                  ("0x240-0x24F", "", ["main", "gain_table", "gain_index"]),
                                  ("0x24f..0x240", "DM1", ["gain_table", "gain_index"]), ("0x3E8", "", ["apply_gain"]),
                                  ("0x7FFFFF", "", [])):
            with self.subTest(q=q, region=region):
                self.open(frag(tab="symbols", filter=q, region=region))
                self.assertEqual([r[0] for r in self.shown_rows()], expect)
        # The largest symbols of one region: the region filter sorts by size.
        self.open(frag(tab="symbols"))
        choose("sym-region", "DM1")
        self.assertEqual(js("return location.hash"), "#tab=symbols&region=DM1&sort=-size")
        # DM1: buffer 64, old_scratch 12 (removed), gain_table 8, state 6, gain_index 2.
        self.assertEqual([r[0] for r in self.shown_rows()], ["buffer", "old_scratch", "gain_table", "state", "gain_index"])
        # Grouped by directory: the visible symbols' memory per directory.
        choose("sym-group", "dir")
        groups = js("return [...document.querySelectorAll('#sym-dirs tbody tr')].map(r => [...r.cells].map(c => c.textContent))")
        # Every DM1 symbol but the removed one is in /home/dev/demo/: 4 symbols, 64 + 8 + 6 + 2 words.
        self.assertEqual(groups, [["/home/dev/demo/", "4", "80"]])
        self.assertClean()

    def test_csv_of_the_current_view(self):
        self.open(frag(tab="symbols", filter="gain", sort="-size"))
        # The file the button makes, read back from the Blob it hands to the browser.
        text = driver.execute_async_script("""const done = arguments[0];
            const make = URL.createObjectURL;
            URL.createObjectURL = (b) => { b.text().then(done); return make.call(URL, b); };
            document.getElementById('sym-csv').click();""")
        import csv
        import io
        rows = list(csv.reader(io.StringIO(text)))
        self.assertTrue(text.endswith("\r\n"))
        self.assertEqual(rows[0], ["name", "kind", "address", "region", "size", "file", "line", "value",
                                   "change", "old_address", "old_size", "size_change", "old_value"])
        # The rows in the order shown, from the fixture: apply_gain grew 400 -> 420.
        self.assertEqual([r[0] for r in rows[1:]], ["apply_gain", "gain_ramp", "gain_table", "gain_index", "GAIN_UNITY", "GAIN_SHIFT"])
        self.assertEqual(rows[1], ["apply_gain", "label", "0x0003E8", "PM", "420", "/home/dev/demo/gain.c", "20", "",
                                   "grown", "0x0003E8", "400", "20", ""])
        self.assertEqual(rows[5], ["GAIN_UNITY", "constant", "", "", "", "/home/dev/demo/gain.c", "3", "0.999999880790710",
                                   "changed", "", "", "0", "0.500000"])
        # A name with a quote and a comma is quoted.
        d = demo_data()
        d["symbols"][0][0] = 'a "b", c'
        url = write_page("csv.html", d)
        load(url + frag(tab="symbols", filter="b"))
        text = driver.execute_async_script("""const done = arguments[0];
            const make = URL.createObjectURL;
            URL.createObjectURL = (b) => { b.text().then(done); return make.call(URL, b); };
            document.getElementById('sym-csv').click();""")
        self.assertIn('\r\n"a ""b"", c",label,', text)
        self.assertEqual(trouble(url), [])

    def test_back_returns_to_the_view_before(self):
        self.open(frag(tab="summary"))
        driver.find_element("id", "tab-symbols").click()
        driver.find_element("css selector", '.shead [data-col="size"]').click()
        driver.find_element("id", "tab-treemap").click()
        driver.find_element("css selector", '#tm .tile[data-name="PM"]').click()
        self.assertEqual(js("return location.hash"), "#tab=treemap&zoom=PM&sort=size")
        for expect in ("#tab=treemap&sort=size", "#tab=symbols&sort=size", "#tab=symbols", "#tab=summary"):
            driver.back()
            wait(lambda: js("return location.hash") == expect)
            tab = expect.split("&")[0].split("=")[1]
            wait(lambda: not js("return document.getElementById('view-%s').hidden" % tab))
        driver.forward()
        wait(lambda: not js("return document.getElementById('view-symbols').hidden"))
        # Typing a filter rewrites the entry rather than adding one per key.
        driver.find_element("id", "sym-filter").send_keys("gain")
        driver.back()
        wait(lambda: js("return location.hash") == "#tab=summary")
        self.assertClean()

    def test_one_tab_stop_per_table_and_map_bar(self):
        self.open(frag(tab="symbols", sym="buffer"))
        stops = js("return [...document.querySelectorAll('#sym-list .srow')].filter(r => r.tabIndex === 0).map(r => r.dataset.i)")
        self.assertEqual(stops, ["6"])  # the selected row
        self.open(frag(tab="map"), fresh=False)
        for r in self.demo["regions"]:
            bar = driver.find_element("css selector", '.region[data-region="%s"] .bar' % r["name"])
            self.assertEqual(len(bar.find_elements("css selector", '.blk[tabindex="0"]')), 1, r["name"])
        # A block takes the focus, names itself under the bar, and the arrow keys walk the bar by address.
        first = driver.find_element("css selector", '.region[data-region="DM1"] .blk[tabindex="0"]')
        first.send_keys("\ue014")  # ArrowRight: DM1|1 (0x100) -> free (0x106)
        self.assertEqual(js("return [document.activeElement.dataset.name, +document.activeElement.dataset.start]"), ["free", 262])
        self.assertEqual(driver.find_element("css selector", '.region[data-region="DM1"] .hoverline').text, "free  0x000106\u20130x0001FF  250 words")
        driver.switch_to.active_element.send_keys("\ue014")
        self.assertEqual(js("return document.activeElement.dataset.name"), "DM1|1.1")
        self.assertClean()

    def test_treemap_follows_its_box(self):
        self.open(frag(tab="treemap"))
        # Every preview fills the space under its tile's label, at any size of the box.
        def previews():
            return js("""return [...document.querySelectorAll('#tm .subs')].map(s => {
                const b = s.getBoundingClientRect(), t = s.parentElement.getBoundingClientRect();
                const kids = [...s.children].map(k => k.getBoundingClientRect());
                return [t.bottom - b.bottom, Math.max(...kids.map(k => k.bottom)) - b.bottom, Math.max(...kids.map(k => k.right)) - b.right]; })""")
        try:
            for w, h in ((1400, 1000), (900, 700), (1400, 1000)):
                driver.set_window_size(w, h)
                wait(lambda: js("return innerWidth") < 1000 if w == 900 else js("return innerWidth") > 1000)
                time.sleep(0.3)  # the observer redraws after layout
                got = previews()
                self.assertTrue(got, (w, h))
                for below, bottom, right in got:
                    self.assertAlmostEqual(below, 3, delta=1.5)
                    self.assertAlmostEqual(bottom, 0, delta=1.5)
                    self.assertAlmostEqual(right, 0, delta=1.5)
                self.assertTilesProportional(self.tiles())
        finally:
            driver.set_window_size(1400, 1000)
        self.assertClean()

    def test_print(self):
        # Printing: no tabs or inputs, and every row of the symbol view in the
        # flow, not the 25 the scrolled window holds.
        d = demo_data()
        d["symbols"] += [["pad_%03d" % i, "v", 0x8400 + i, 6, 1, 2, 1, None, 0] for i in range(300)]
        url = write_page("print.html", d)
        load(url + frag(tab="symbols"))
        self.assertLess(js("return document.querySelectorAll('#sym-list .srow').length"), 100)
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
        try:
            js("dispatchEvent(new Event('beforeprint'))")
            self.assertEqual(js("return getComputedStyle(document.getElementById('tabs')).display"), "none")
            self.assertEqual(js("return getComputedStyle(document.getElementById('sym-filter')).display"), "none")
            self.assertEqual(js("return document.querySelectorAll('#sym-list .srow').length"), len(d["symbols"]))
            self.assertEqual(js("return getComputedStyle(document.getElementById('sym-list')).overflowY"), "visible")
            # The rows follow one another down the paper.
            tops = js("return [...document.querySelectorAll('#sym-list .srow')].slice(0, 3).map(r => r.getBoundingClientRect().top)")
            self.assertLess(tops[0], tops[1])
            self.assertLess(tops[1], tops[2])
            pdf = driver.execute_cdp_cmd("Page.printToPDF", {})
            self.assertTrue(pdf["data"])
        finally:
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
            js("dispatchEvent(new Event('afterprint'))")
        self.assertLess(js("return document.querySelectorAll('#sym-list .srow').length"), 100)
        self.assertEqual(trouble(url), [])

    def test_removed_region_and_new_files(self):
        # DM3 is only in the old build (40 of 512 words used): listed as removed with its old figures, never drawn as zeros.
        d = demo_data()
        d["regions"].append({"name": "DM3", "kind": "data", "unit": "words", "start": None, "size": None, "used": None, "free": None,
                             "free_blocks": None, "largest_free": None, "sections": [], "free_list": [],
                             "old": {"size": 512, "used": 40, "free": 472, "free_blocks": 1, "largest_free": 472}, "status": "removed"})
        url = write_page("removed.html", d)
        load(url + frag(tab="summary"))
        row = driver.find_element("css selector", '#sum-regions tr[data-region="DM3"]').text
        self.assertIn("removed", row)
        self.assertIn("was 40", row)
        self.assertIn("was 512 words", row)
        load(url + frag(tab="map"))
        box = driver.find_element("css selector", '.region[data-region="DM3"]')
        self.assertEqual(box.find_elements("css selector", ".bar, .figs"), [])
        self.assertIn("Not in this build; it used 40 words of 512 words before.", box.text)
        load(url + frag(tab="changes"))
        cells = [c.text for c in driver.find_elements("css selector", '#chg-regions tr[data-region="DM3"] td')]
        self.assertEqual(cells[1:5], ["removed", "40", "removed", "\u221240"])
        # A file new in this build (gain.c in DM1: no old amount) says "new", and its tile is marked added.
        row = [c.text for c in driver.find_elements("css selector", '#chg-files tbody tr')[4].find_elements("css selector", "td")]
        self.assertEqual(row, ["/home/dev/demo/gain.c", "DM1", "new", "10", "+10"])
        load(url + frag(tab="treemap", zoom="DM1"))
        self.assertIn("ch-added", driver.find_element("css selector", '#tm .tile[data-name="/home/dev/demo/gain.c"]').get_attribute("class"))
        load(url + frag(tab="treemap"))
        self.assertEqual(sorted(t[0] for t in self.tiles()), ["DM1", "DM2", "PM"])
        self.assertEqual(trouble(url), [])

    def test_changes_list_every_symbol_with_its_sizes(self):
        self.open(frag(tab="changes"))
        self.assertEqual(driver.find_element("css selector", "#view-changes .notice").text, self.demo["changes"]["summary"])
        rows = js("""return [...document.querySelectorAll('#chg-symbols tbody tr')].map(r =>
                     [r.dataset.change, ...[...r.cells].map(c => c.textContent)])""")
        # Largest change of size first (coefs +512, delay_line +300, gain_ramp +80,
        # apply_gain +20, fir_filter -20, old_scratch -12, gain_table +8), then GAIN_UNITY's value.
        self.assertEqual(rows, [
            ["added", "coefs", "added", "", "0x008000", "", "512", "+512 words"],
            ["added", "delay_line", "added", "", "0x008200", "", "300", "+300 words"],
            ["added", "gain_ramp", "added", "", "0x00058C", "", "80", "+80 words"],
            ["grown", "apply_gain", "grown", "0x0003E8", "0x0003E8", "400", "420", "+20 words"],
            ["shrunk", "fir_filter", "shrunk", "0x0005C8", "0x0005DC", "320", "300", "\u221220 words"],
            ["removed", "old_scratch", "removed", "0x000258", "", "12", "", "\u221212 words"],
            ["added", "gain_table", "added", "", "0x000240", "", "8", "+8 words"],
            ["changed", "GAIN_UNITY", "changed", "0.500000", "0.999999880790710", "", "", ""]])
        self.assertClean()

    def test_treemap_colour_by_change_and_search(self):
        self.open(frag(tab="treemap", zoom="PM", color="change", find="gain"))
        tiles = {t[0]: t[4].split() for t in self.tiles()}
        # gain.c holds the matches for "gain" (apply_gain, gain_ramp): it alone is highlighted.
        self.assertEqual(sorted(n for n, c in tiles.items() if "hit" in c), ["/home/dev/demo/gain.c"])
        self.assertIn("by-change", js("return document.getElementById('tm').className"))
        colours = js("""return Object.fromEntries([...document.querySelectorAll('#tm .tile')].map(t => [t.dataset.name, getComputedStyle(t).backgroundColor]))""")
        # Grown (gain.c) and shrunk (filter.c) in their own colours; unchanged files alike in grey.
        self.assertNotEqual(colours["/home/dev/demo/gain.c"], colours["/home/dev/demo/filter.c"])
        self.assertEqual(colours["/home/dev/demo/main.c"], colours["/home/dev/demo/lib/crt0.s"])
        self.assertNotEqual(colours["/home/dev/demo/gain.c"], colours["/home/dev/demo/main.c"])
        # At the top, the regions that hold a match: PM and DM1 (gain_table, gain_index), not DM2.
        self.open(frag(tab="treemap", find="gain"), fresh=False)
        self.assertEqual(sorted(t[0] for t in self.tiles() if "hit" in t[4].split()), ["DM1", "PM"])
        self.assertClean()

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
        # PM's files, and its free space (2,296 words) beside them.
        self.assertEqual({t[0]: t[1] for t in tiles}, {**{S[f[0]]: f[2] for f in d["files"] if S[f[1]] == "PM"}, "(free)": 2296})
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
        # main.c (70) and gain.c (10) hold DM1's memory; the unknown file's 0 draws nothing; 688 words are free.
        self.assertEqual({t[0]: t[1] for t in self.tiles()}, {"/home/dev/demo/main.c": 70, "/home/dev/demo/gain.c": 10, "(free)": 688})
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
        self.assertEqual(js("return location.hash"), "#tab=disasm&zoom=PM%2F%2Fhome%2Fdev%2Fdemo%2Fgain.c&sym=apply_gain%400x0003E8&fn=0x0003E8")
        # gain.c in DM1: 10 words, gain_table 8 + gain_index 2. filter.c in DM2: 812 words, symbols 812.
        # PM's main.c: 880 words, symbol main 880. Make a remainder: crt0.s 120 words, _start 120 -> none;
        # so check the remainder on a copy whose file amount exceeds its symbols.
        d = demo_data()
        d["files"][1][2] = 900  # main.c in PM: 900 words, main covers 880
        url = write_page("remainder.html", d)
        load(url + frag(tab="treemap", zoom="PM/main.c"))
        self.assertEqual({t[0]: t[1] for t in self.tiles()}, {"main": 880, "(not in a symbol)": 20})
        self.assertEqual(trouble(url), [])

    def test_lumped_tiles_open(self):
        # filter.c in DM2: coefs grown to 100,000 words beside 3,000 taps of
        # one word each: a tap is 1/103,300 of the box, under 40 px, so the
        # taps are lumped into one tile, which opens on a click.
        d = demo_data()
        d["symbols"][9][4] = 100000
        d["symbols"] += [["tap_%d" % i, "v", 0x20000 + i, 6, 1, 2, 10, None, 0] for i in range(3000)]
        d["files"][7][2] = 100000 + 300 + 3000
        url = write_page("lumped.html", d)
        load(url + frag(tab="treemap", zoom="DM2/filter.c"))
        lump = js("""const t = [...document.querySelectorAll('#tm .tile.lump')][0];
                     return t ? [t.dataset.name, +t.dataset.value] : null""")
        self.assertIsNotNone(lump)
        count = int(re.match(r"\((\d[\d,]*) more\)", lump[0]).group(1).replace(",", ""))
        self.assertEqual(lump[1], count)  # taps of one word each
        driver.find_element("css selector", "#tm .tile.lump").click()
        self.assertRegex(js("return location.hash"), r"zoom=DM2%2Ffilter.c&skip=\d+$")
        # The lumped tile's taps, now as tiles of their own (perhaps lumped again).
        tiles = js("return [...document.querySelectorAll('#tm .tile')].map(t => [t.dataset.name, +t.dataset.value])")
        self.assertEqual(sum(t[1] for t in tiles), lump[1])
        self.assertTrue(all(t[0].startswith("tap_") or t[0].endswith("more)") for t in tiles), tiles[:5])
        driver.back()
        self.assertEqual(js("return location.hash"), "#tab=treemap&zoom=DM2%2Ffilter.c")
        self.assertEqual(js("return document.querySelectorAll('#tm .tile.lump').length"), 1)
        self.assertEqual(trouble(url), [])

    # -------------------------------------------------------- stack
    def test_many_roots_draw_the_deepest(self):
        # 600 functions without callers, f<i> at address i with a frame and a
        # worst case of i words: 600 roots, the deepest (f599) first; 500 rows
        # are drawn and the other 100 counted.  A root below the cut still has
        # its path drawn when the fragment names it.
        n = 600
        d = demo_data()
        d["stack"] = {
            "error": None, "old_error": None, "units_per_word": 1,
            "system": {"units": n - 1, "words": n - 1, "known": True, "unknown": []},
            "roots": [{"function": i, "why": ["no direct caller"], "units": i, "words": i, "known": True,
                       "unknown": None, "flags": 0, "path": [[i, i, None, False, None]], "old": None, "status": "same"}
                      for i in range(n)],
            "removed_roots": [],
            "functions": [["f%d" % i, i, i, i, True, 0, [], [], ""] for i in range(n)]}
        url = write_page("stack-many.html", d)
        load(url + frag(tab="stack", root="f3@0x000003"))
        rows = js("return [...document.querySelectorAll('#stack-roots tbody tr')].map(tr => tr.dataset.root)")
        self.assertEqual(len(rows), 500)
        self.assertEqual(rows[:2], ["f599", "f598"])
        self.assertEqual(js("return document.getElementById('stack-roots-more').textContent"), "and 100 more roots, less deep")
        self.assertEqual(js("return [...document.querySelectorAll('#stack-path [data-fn]')].map(s => s.dataset.fn)"), ["f3"])
        self.assertEqual(js("return document.querySelectorAll('#stack-roots tr.sel').length"), 0)
        self.assertEqual(trouble(url), [])

    # -------------------------------------------------------- budget and listing
    def test_budget(self):
        self.open(frag(tab="budget"))
        rows = driver.find_elements("css selector", "#budget-rules tbody tr")
        self.assertEqual([(r.get_attribute("data-broken"), r.find_elements("css selector", "td")[1].text) for r in rows],
                         [("true" if b["broken"] else "false", b["rule"]) for b in self.demo["budget"]])
        self.assertEqual(driver.find_element("id", "tab-budget").text, "Budget1 broken")

    def test_listing_renders_only_chosen_function(self):
        self.open(frag(tab="disasm", fn="0x0003E8"))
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
        # The index: names with address and size (apply_gain: 4 units from 1000; main: 2 from 120).
        index = js("return [...document.querySelectorAll('#fn-index tbody tr')].map(r => [...r.cells].map(c => c.textContent))")
        self.assertEqual(index, [["apply_gain", "0x0003E8", "4"], ["main", "0x000078", "2"]])
        choose("fn-sort", "size")
        self.assertEqual([b.text for b in driver.find_elements("css selector", "#fn-index button")], ["apply_gain", "main"])
        # A label in the fragment (a link made by hand) finds its block too.
        self.open(frag(tab="disasm", fn="main"), fresh=False)
        self.assertEqual(js("return document.querySelectorAll('#asm tr:not(.src)').length"), 2)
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
        load(url + frag(tab="symbols", filter='"symbols"'))
        self.assertEqual([r[0] for r in self.shown_rows()], ['q\\"],"symbols":[{\\'])
        self.assertEqual(self.shown_rows()[0][6], '"}]\\')
        self.assertEqual(driver.find_element("id", "sym-count").text, "1 of %d symbols" % len(d["symbols"]))
        load(url + frag(tab="treemap", zoom="DM1/" + d["strings"][0]))
        self.assertIn(evil, [t[0] for t in self.tiles()])
        load(url + frag(tab="summary"))
        self.assertEqual(js("return document.getElementById('title-file').textContent"), "<i>demo</i>.elf  vs  demo-old.elf")
        self.assertIn("</script><b>version</b>", driver.find_element("id", "sum-versions").text)


class LargeTest(unittest.TestCase):
    """254,000 symbols: what the first views, the treemap and a filter show.
    How fast they are is measured by bench/page, not here."""

    @classmethod
    def setUpClass(cls):
        cls.data = large_data()
        cls.url = write_page("large.html", cls.data)

    def test_first_views(self):
        for tab in ("summary", "map"):
            with self.subTest(tab=tab):
                load(self.url + frag(tab=tab))
                shown = js("return document.querySelectorAll('#view-%s .region, #view-%s #sum-totals tr').length" % (tab, tab))
                self.assertGreater(shown, 0)
                self.assertEqual(trouble(self.url), [])
                driver.save_screenshot(os.path.join(OUTDIR, "page-large-%s.png" % tab))
        # Figures of the map equal the data's.
        for r in self.data["regions"]:
            box = driver.find_element("css selector", '.region[data-region="%s"]' % r["name"])
            self.assertEqual(num(box.find_element("css selector", "[data-fig=used]").text), sum(s["size"] for s in r["sections"]))
            self.assertEqual(len(box.find_elements("css selector", ".blk.sec")), 1000)
            # One tab stop per bar, however many blocks it has.
            self.assertEqual(len(box.find_elements("css selector", '.blk[tabindex="0"]')), 1)

    def test_summary_is_painted_before_the_symbols_are_read(self):
        load(self.url + frag(tab="summary"))
        # The summary is ready before the symbol table is parsed; the count follows.
        wait(lambda: js("return performance.getEntriesByName('sextant-symbols').length"))
        ready, parsed = js("return ['sextant-ready', 'sextant-symbols'].map(n => performance.getEntriesByName(n)[0].startTime)")
        self.assertLess(ready, parsed)
        self.assertEqual(num(driver.find_element("id", "sum-symbols").text), sum(1 for s in self.data["symbols"] if s[8] != 2))
        self.assertEqual(trouble(self.url), [])

    def test_treemap_on_large_data(self):
        S = self.data["strings"]
        free = {r["name"]: r["free"] for r in self.data["regions"]}
        for zoom in ("", "DM1", "DM1/" + S[13]):
            with self.subTest(zoom=zoom):
                load(self.url + frag(tab="treemap", zoom=zoom))
                tiles = js("return [...document.querySelectorAll('#tm .tile')].map(t => +t.dataset.value)")
                self.assertLessEqual(len(tiles), 2500)
                # Whatever is lumped together, the tiles add up to the level's whole
                # (a region's with its free space).
                if zoom == "":
                    whole = sum(f[2] for f in self.data["files"])
                elif zoom == "DM1":
                    whole = sum(f[2] for f in self.data["files"] if S[f[1]] == "DM1") + free["DM1"]
                else:
                    whole = sum(s[4] for s in self.data["symbols"] if s[5] == 13 and s[3] >= 0 and S[s[3]] == "DM1" and s[8] != 2)
                self.assertEqual(sum(tiles), whole)
                driver.save_screenshot(os.path.join(OUTDIR, "page-large-treemap-%d.png" % (zoom.count("/") + bool(zoom))))
                self.assertEqual(trouble(self.url), [])

    def test_filter_result(self):
        load(self.url + frag(tab="symbols"))
        names = [s[0] for s in self.data["symbols"]]
        self.assertLess(js("return document.querySelectorAll('#sym-list .srow').length"), 200)  # virtualised
        measure = """const done = arguments[arguments.length - 1], q = arguments[0];
            const box = document.getElementById('sym-filter');
            box.value = q; box.dispatchEvent(new Event('input'));
            requestAnimationFrame(() => setTimeout(() => done([
              +document.getElementById('sym-count').dataset.n,
              [...document.querySelectorAll('#sym-list .srow')].sort((a, b) => a.dataset.pos - b.dataset.pos).slice(0, 20).map(r => r.firstChild.textContent)])));"""
        for q in ("gain", "tap_gain", "ramp_mix_1", "K_", "nothing-like-this"):
            with self.subTest(filter=q):
                n, first = driver.execute_async_script(measure, q)
                expect = [x for x in names if q.lower() in x.lower()]
                self.assertEqual(n, len(expect))
                self.assertEqual(first, expect[:len(first)])
                self.assertEqual(len(first), min(20, len(expect)))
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
            const ys = [...svg.querySelectorAll('line.gridline')].map(l => [+l.getAttribute('y1'), +l.dataset.v]).sort((a, b) => a[1] - b[1]);
            return [svg.dataset.region, ys[0], ys[ys.length - 1],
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
        # The y-axis fits the used figures, a tenth of their spread (at least
        # one unit) beyond them: DM1 60..80 gives 58..82, PM 1,800..1,900 gives
        # 1,790..1,910, DM3's lone 16 gives 15..17; heights are to that scale.
        axes = {name: (lo[1], top[1]) for name, lo, top, _ in charts}
        self.assertEqual(axes, {"DM1": (58, 82), "PM": (1790, 1910), "DM3": (15, 17)})
        for name, (y0, lo), (ytop, top), points in charts:
            for b, used, size, cx, cy, title in points:
                self.assertAlmostEqual((y0 - cy) / (y0 - ytop), (used - lo) / (top - lo), places=2, msg=(name, b))
        # A date axis: the builds' days, first, middle and last.
        dates = js("return [...document.querySelector('svg.chart[data-region=DM1]').querySelectorAll('text.date')].map(t => t.textContent)")
        self.assertEqual(dates, ["2026-01-01", "2026-01-02", "2026-01-03"])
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

    def test_branches_kept_apart(self):
        # Without --branch the history holds every branch: a topic build
        # (DM1 used 300) between 101 and 102 of main is a line of its own,
        # never joined to main's.
        d = trend_data()
        d["history"]["branch"] = None
        d["history"]["builds"].insert(2, {"id": "t1", "branch": "topic", "time": "2026-01-02T12:00:00Z",
                                          "regions": [[4, 300, 768, 468, 468]], "files": []})
        url = write_page("trend-branches.html", d)
        load(url + frag(tab="trend"))
        lines = js("""return [...document.querySelectorAll('svg.chart[data-region=DM1] polyline.used')]
                      .map(l => [l.dataset.branch, l.getAttribute('points').trim().split(/\\s+/).length])""")
        self.assertEqual(lines, [["main", 3], ["topic", 1]])
        self.assertIn("topic", driver.find_element("id", "trend-branches").text)
        self.assertEqual(trouble(url), [])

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
