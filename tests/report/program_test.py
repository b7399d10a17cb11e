#!/usr/bin/env python3
"""sextant-report end to end: real images in, a page out, opened in headless
Chromium.  The figures the page carries and shows are held against
`sextant --json memusage` of the same image (an independent road through the
same library: the command's own JSON writer), hostile names stay text, and
trouble leaves no page behind.

usage: program_test.py SEXTANT_REPORT SEXTANT SEXTANT_ELFGEN EXAMPLES_DIR OUTDIR
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_test  # noqa: E402  (browser set-up and request checks)

REPORT = SEXTANT = ELFGEN = EXAMPLES = OUTDIR = None

# A symbol whose name is markup, in a data region with its bounds.
HOSTILE = """
header: {flags: 0x202}
sections:
  - {name: "dm|1", flags: [ALLOC, WRITE], addr: 0x10, words: [1, 2, 3, 4]}
symbols:
  - {name: "</script><b>x</b>", value: 0x10, type: OBJECT, section: "dm|1"}
  - {name: "$dm.__Base", value: 0x10, section: ABS}
  - {name: "$dm.__Size", value: 0x10, section: ABS}
"""


def run(*args, cwd=None):
    return subprocess.run(list(args), capture_output=True, text=True, cwd=cwd)


def page_data():
    return page_test.js("return JSON.parse(document.getElementById('sextant-data').textContent)")


class ReportProgramTest(unittest.TestCase):
    def open(self, path, fragment=""):
        url = "file://" + os.path.abspath(path)
        page_test.load(url + fragment)
        page_test.wait(lambda: page_test.js("return document.readyState") == "complete")
        return url

    def test_demo_figures_equal_the_commands(self):
        new = os.path.join(EXAMPLES, "demo-new.elf")
        old = os.path.join(EXAMPLES, "demo.elf")
        out = os.path.join(OUTDIR, "demo-report.html")
        r = run(REPORT, "-o", out, "--budget", os.path.join(EXAMPLES, "budget.yaml"), new, old)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "sextant-report: wrote %s\n" % out)
        url = self.open(out, "#tab=summary")
        self.assertEqual(page_test.trouble(url), [])
        data = page_data()

        # Sections per region as `sextant --json memusage` lists them.
        mu = json.loads(run(SEXTANT, "--json", "memusage", new).stdout)["memusage"]
        want = {}
        for s in mu:
            want.setdefault(s["region_name"], []).append((s["section_name"], s["vma"], s["total_bytes"]))
        got = {r["name"]: [(s["name"], s["start"], s["size"]) for s in r["sections"]] for r in data["regions"]}
        self.assertEqual(got, want)
        for reg in data["regions"]:
            # Used is the sum of the region's sections; free the rest.
            self.assertEqual(reg["used"], sum(s[2] for s in want[reg["name"]]), reg["name"])
            self.assertEqual(reg["free"], reg["size"] - reg["used"])
            self.assertEqual(len(reg["free_list"]), reg["free_blocks"])
            self.assertEqual(max(g["size"] for g in reg["free_list"]), reg["largest_free"])

        # DM1 grew by the four words the coefficient table gained (demo-new.yaml).
        dm1 = next(r for r in data["regions"] if r["name"] == "DM1")
        self.assertEqual((dm1["old"]["used"], dm1["used"], dm1["status"]), (70, 74, "changed"))
        # The page shows the same figure and marks the region changed.
        self.open(out, "#tab=map")
        text = page_test.js("return document.body.innerText")
        self.assertIn("DM1", text)
        self.assertIn("74", text)
        # One broken rule of four: DM1's max_used 72 (examples/budget.yaml).
        broken = [b["rule"] for b in data["budget"] if b["broken"]]
        self.assertEqual(broken, ["regions.DM1.max_used"])
        # The symbols' sizes: $_coeffs 8 words, grown; $_name moved.
        sym = {s[0]: s for s in data["symbols"]}
        self.assertEqual((sym["$_coeffs"][4], sym["$_coeffs"][8]), (8, 3))
        self.assertEqual(sym["$_name"][8], 5)
        self.assertEqual(sym["$SAMPLE_RATE"][7], "96000")
        self.open(out, "#tab=symbols&filter=coeffs")
        rows = page_test.js("return [...document.querySelectorAll('[role=row]')].map(r => r.innerText)")
        self.assertTrue(any("$_coeffs" in r for r in rows), rows)

    def test_hostile_name_is_text(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "h.yaml"), "w") as f:
                f.write(HOSTILE)
            self.assertEqual(run(ELFGEN, "h.yaml", "h.elf", cwd=d).returncode, 0)
            r = run(REPORT, "h.elf", cwd=d)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "h.elf.html"), encoding="utf-8") as f:
                page = f.read()
            self.assertEqual(page.count("</script>"), page_test.TEMPLATE.count("</script>"))
            url = self.open(os.path.join(d, "h.elf.html"), "#tab=symbols")
            self.assertEqual(page_test.trouble(url), [])
            self.assertIn("</script><b>x</b>", page_test.js("return document.body.innerText"))
            self.assertEqual(page_test.js("return document.querySelectorAll('b').length"), 0)

    def test_trouble_leaves_no_page(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "bad.elf"), "w") as f:
                f.write("not an image\n")
            r = run(REPORT, "bad.elf", cwd=d)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr, "sextant-report: bad.elf: not an ELF file of this DSP\n")
            self.assertEqual(os.listdir(d), ["bad.elf"])
            r = run(REPORT, "missing.elf", cwd=d)
            self.assertEqual((r.returncode, r.stdout), (1, ""))
            self.assertEqual(os.listdir(d), ["bad.elf"])

    def test_listings_equal_the_disasm_command(self):
        image = os.path.join(EXAMPLES, "demo.elf")
        out = os.path.join(OUTDIR, "demo-listing.html")
        r = run(REPORT, "--disasm", "-o", out, image)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Blocks of `sextant --json disasm`: each symbol entry starts one.
        want, name = {}, None
        for region in json.loads(run(SEXTANT, "--json", "disasm", image).stdout)["disasm"].values():
            for e in region["content"]:
                if e["type"] == "symbol":
                    name = e["name"].strip("<>")
                    want[name] = []
                elif name is not None:
                    want[name].append((e["raw"], e["disasm"]))
        url = self.open(out, "#tab=disasm&fn=$_audio_process")
        self.assertEqual(page_test.trouble(url), [])
        got = {fn: [(l[1], l[2]) for l in lines] for fn, lines in page_data()["disasm"]["functions"].items()}
        self.assertEqual(got, want)
        # Only the chosen function is drawn: $_audio_process starts at
        # 0x80000010, $main at 0x80000000 (examples/demo.yaml).
        text = page_test.js("return document.body.innerText")
        self.assertIn("0x80000010", text)
        self.assertNotIn("0x80000000", text)

    def test_screenshot_of_the_demo_report(self):
        out = os.path.join(OUTDIR, "demo-report.html")
        r = run(REPORT, "-o", out, os.path.join(EXAMPLES, "demo-new.elf"), os.path.join(EXAMPLES, "demo.elf"))
        self.assertEqual(r.returncode, 0, r.stderr)
        for tab in ("summary", "map", "treemap", "symbols"):
            self.open(out, "#tab=" + tab)
            self.assertTrue(page_test.driver.save_screenshot(os.path.join(OUTDIR, "demo-report-%s.png" % tab)))


def main():
    global REPORT, SEXTANT, ELFGEN, EXAMPLES, OUTDIR
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    REPORT, SEXTANT, ELFGEN, EXAMPLES, OUTDIR = (os.path.abspath(a) for a in sys.argv[1:6])
    os.makedirs(OUTDIR, exist_ok=True)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "report", "page",
                           "template.html"), encoding="utf-8") as f:
        page_test.TEMPLATE = f.read()
    page_test.OUTDIR = OUTDIR
    page_test.start_browser()
    try:
        prog = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[6:], exit=False)
    finally:
        page_test.driver.quit()
    sys.exit(0 if prog.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
