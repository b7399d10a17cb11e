#!/usr/bin/env python3
"""sextant-report end to end: real images in, a page out, opened in headless
Chromium.  The figures the page carries and shows are held against
`sextant --json memusage` of the same image (an independent road through the
same library: the command's own JSON writer), hostile names stay text, and
trouble leaves no page behind.  The trend view's figures are held against
`sextant-history trend --json` of the same database.

usage: program_test.py SEXTANT_REPORT SEXTANT SEXTANT_ELFGEN SEXTANT_HISTORY EXAMPLES_DIR OUTDIR
"""
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_test  # noqa: E402  (browser set-up and request checks)

REPORT = SEXTANT = ELFGEN = HISTORY = EXAMPLES = OUTDIR = DIFF = STACK = None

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


# Two static functions and two static tables of one name, in a.c and b.c:
# $_helper at 0x80000000 (2 instructions, 8 octets) and 0x80000008 (3, 12);
# $_table at 0x100 (2 words) and 0x102 (4 words).
NAMESAKES = """
header: {type: EXEC, flags: 0x219, entry: 0x80000000}
sections:
  - {name: "PM_RAM|1", flags: [ALLOC, EXECINSTR], addr: 0x80000000, align: 4,
     words: [0x01230002, 0xDC0D000F, 0x01230002, 0x01230002, 0xDC0D000F]}
  - {name: "DM1|1", flags: [ALLOC, WRITE], addr: 0x100, align: 4, word_size: 3, words: [1, 2, 3, 4, 5, 6]}
symbols:
  - {name: a.c, type: FILE, binding: LOCAL, section: ABS}
  - {name: $_helper, value: 0x80000000, size: 8, type: FUNC, binding: LOCAL, section: "PM_RAM|1"}
  - {name: $_table, value: 0x100, size: 2, type: OBJECT, binding: LOCAL, section: "DM1|1"}
  - {name: b.c, type: FILE, binding: LOCAL, section: ABS}
  - {name: $_helper, value: 0x80000008, size: 12, type: FUNC, binding: LOCAL, section: "PM_RAM|1"}
  - {name: $_table, value: 0x102, size: 4, type: OBJECT, binding: LOCAL, section: "DM1|1"}
  - {name: $PM_RAM.__Base, value: 0x80000000, section: ABS}
  - {name: $PM_RAM.__Size, value: 0x400, section: ABS}
  - {name: $DM1.__Base, value: 0x100, section: ABS}
  - {name: $DM1.__Size, value: 0x300, section: ABS}
"""


# Region xm has no bound symbols, so it cannot be measured; dm can (4 of 16
# words used from 0x10).
UNBOUNDED = """
header: {flags: 0x202}
sections:
  - {name: "dm|1", flags: [ALLOC, WRITE], addr: 0x10, words: [1, 2, 3, 4]}
  - {name: "xm|1", flags: [ALLOC, WRITE], addr: 0x400, words: [5, 6]}
symbols:
  - {name: "tbl", value: 0x10, size: 4, type: OBJECT, section: "dm|1"}
  - {name: "lost", value: 0x400, size: 2, type: OBJECT, section: "xm|1"}
  - {name: "$dm.__Base", value: 0x10, section: ABS}
  - {name: "$dm.__Size", value: 0x10, section: ABS}
"""


# Code for the Stack tab (version 3: one instruction a word, one address
# unit a data word).  Addresses from 0x100: main 0x100-0x104, leaf
# 0x105-0x10B, tail 0x10C-0x10E, "</script><b>" 0x10F-0x114, isr 0x115-0x118.
# Frames (running sum of SP): main pushm of 2 registers and 2 words = 4;
# leaf 1, 2, +3 = 5, back to 0 before its tail jump to tail; tail 1;
# "</script><b>" 2; isr 1.  Worst cases: tail 1; leaf max(5, 0 + 1) = 5;
# "</script><b>" 2 + 1 = 3; isr 1 + 5 = 6; main 4 + 5 = 9, but its call
# through r3 (at 0x102) is unknown: at least 9.  Roots: main (the entry),
# "</script><b>" and isr (no direct caller).
STACK_CODE = """
header: {flags: 0x20A, entry: 0x100}
sections:
  - name: "code|1"
    flags: [ALLOC, EXECINSTR]
    addr: 0x100
    code:
      version: 3
      functions:
        - {name: main, insns: [pushm r0 rLink +2, call leaf, if EQ call r3, popm r0 rLink +2, rts]}
        - {name: leaf, insns: [push r0, push r1, %s pop r1, pop r0, jump tail]}
        - {name: tail, insns: [push r2, pop r2, rts]}
        - {name: "</script><b>", insns: [push r0, push r1, call tail, pop r1, pop r0, rts]}
        - {name: isr, insns: [push r0, call leaf, pop r0, rti]}
%s
symbols:
  - {name: "$code.__Base", value: 0x100, section: ABS}
  - {name: "$code.__Size", value: 0x100, section: ABS}
"""
STACK_NEW = STACK_CODE % ("sp 3, sp -3,", "")
# The build before: leaf without its 3-word adjustment (frame 2), so main
# was at least 4 + 2 = 6 and isr 1 + 2 = 3; "</script><b>" was 3 as now;
# old_only (frame 1, no caller) is a root only that build has.
STACK_OLD = STACK_CODE % ("", "        - {name: old_only, insns: [push r0, pop r0, rts]}")


def listing_lines(chunk):
    """(offset, raw, text) of each line of a listing chunk (fields split on
    tabs, the text's escapes undone)."""
    out = []
    for line in chunk.split("\n"):
        f = line.split("\t")
        text = re.sub(r"\\([\\tn])", lambda m: {"t": "\t", "n": "\n", "\\": "\\"}[m.group(1)], f[2])
        out.append((int(f[0], 16), f[1], text))
    return out


# A build ID that is markup: drawn as HTML it would make an image element and
# a request (both are checked for).
HOSTILE_BUILD = "<img src=x onerror=alert(1)>"


def run(*args, cwd=None, env=None):
    return subprocess.run(list(args), capture_output=True, text=True, cwd=cwd, env=env)


def page_data():
    """The open page's data, held against the page-data schema."""
    data = page_test.js("return JSON.parse(document.getElementById('sextant-data').textContent)")
    page_test.validate(data)
    return data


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
        # Every change with its old figures: the table was 4 words at 0x101,
        # $_name moved from 0x105, the sample rate was 48000 (examples/demo.yaml).
        self.assertEqual(sym["$_coeffs"][9:], [0x101, 4, None])
        self.assertEqual(sym["$_name"][9:11], [0x105, 1])
        self.assertEqual(sym["$SAMPLE_RATE"][8:], [6, None, None, "48000"])
        # A region's base is an address, not a negative 32-bit number.
        self.assertEqual(sym["$PM_RAM.__Base"][7], "0x80000000")
        self.assertIn("1 constant changed", data["changes"]["summary"])
        self.assertEqual(data["changes"]["regions"], ["DM1"])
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

    def test_page_into_a_pipe_keeps_the_pipe(self):
        # -o naming a FIFO writes through it: replacing it with a plain file
        # (as a rename into place would) breaks `-o /dev/null` or a named pipe.
        with tempfile.TemporaryDirectory() as d:
            fifo = os.path.join(d, "page.pipe")
            os.mkfifo(fifo)
            reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
            r = run(REPORT, "-o", fifo, os.path.join(EXAMPLES, "demo.elf"))
            page = reader.communicate(timeout=60)[0]
            self.assertEqual((r.returncode, r.stderr), (0, f"sextant-report: wrote {fifo}\n"))
            self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
            self.assertTrue(page.startswith(b"<!DOCTYPE html>"), page[:40])
            self.assertEqual(sorted(os.listdir(d)), ["page.pipe"])

    def test_listings_equal_the_disasm_command(self):
        image = os.path.join(EXAMPLES, "demo.elf")
        out = os.path.join(OUTDIR, "demo-listing.html")
        r = run(REPORT, "--disasm", "-o", out, image)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Blocks of `sextant --json disasm`: each symbol entry starts one; its
        # addresses are printed in the variant's 24 bits.
        want, block = {}, None
        for region in json.loads(run(SEXTANT, "--json", "disasm", image).stdout)["disasm"].values():
            for e in region["content"]:
                if e["type"] == "symbol":
                    block = (e["address"], e["name"].strip("<>"))
                    want[block] = []
                elif block is not None:
                    want[block].append((e["address"], e["raw"], e["disasm"]))
        url = self.open(out, "#tab=disasm&fn=0x80000010")
        self.assertEqual(page_test.trouble(url), [])
        got = {}
        for address, size, name, row, chunk in page_data()["disasm"]["functions"]:
            lines = listing_lines(chunk)
            got[(address % (1 << 24), name)] = [((address + o) % (1 << 24), raw, text) for o, raw, text in lines]
        self.assertEqual(got, want)
        # Only the chosen function is drawn: $_audio_process starts at
        # 0x80000010, $main at 0x80000000 (examples/demo.yaml).
        text = page_test.js("return document.body.innerText")
        self.assertIn("0x80000010", text)
        self.assertNotIn("0x80000000", text)

    def test_namesakes(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "n.yaml"), "w") as f:
                f.write(NAMESAKES)
            self.assertEqual(run(ELFGEN, "n.yaml", "n.elf", cwd=d).returncode, 0)
            r = run(REPORT, "--disasm", "-o", os.path.join(OUTDIR, "namesakes.html"), "n.elf", cwd=d)
            self.assertEqual(r.returncode, 0, r.stderr)
        url = self.open(os.path.join(OUTDIR, "namesakes.html"), "#tab=disasm")
        data = page_data()
        # Two blocks of one name, each at its own address with its own lines,
        # each tied to the symbol row of that address.
        blocks = [(f[0], f[1], f[2], len(listing_lines(f[4]))) for f in data["disasm"]["functions"]]
        self.assertEqual(blocks, [(0x80000000, 8, "$_helper", 2), (0x80000008, 12, "$_helper", 3)])
        for f in data["disasm"]["functions"]:
            self.assertEqual(data["symbols"][f[3]][:3], [f[2], "l", f[0]])
        index = page_test.js("return [...document.querySelectorAll('#fn-index tbody tr')].map(r => [...r.cells].map(c => c.textContent))")
        self.assertEqual(index, [["$_helper", "0x80000000", "8"], ["$_helper", "0x80000008", "12"]])
        page_test.driver.find_elements("css selector", "#fn-index button")[1].click()
        self.assertIn("fn=0x80000008", page_test.js("return location.hash"))
        self.assertEqual(page_test.js("return document.querySelectorAll('#asm tr:not(.src)').length"), 3)
        # b.c's $_table (0x102, 4 words) chosen in the table: it alone is selected.
        self.open(os.path.join(OUTDIR, "namesakes.html"), "#tab=symbols&filter=table")
        rows = page_test.driver.find_elements("css selector", "#sym-list .srow")
        rows[[r.get_attribute("data-i") for r in rows].index("1")].click()
        self.assertEqual(page_test.js("return document.querySelectorAll('#sym-list .srow[aria-selected=true]').length"), 1)
        self.assertIn("0x000102", page_test.driver.find_element("id", "sym-detail").text)
        # The treemap's b.c tile of PM_RAM opens b.c's $_helper, not a.c's.
        self.open(os.path.join(OUTDIR, "namesakes.html"), "#tab=treemap&zoom=PM_RAM/b.c")
        page_test.driver.find_element("css selector", '#tm .tile[data-name="$_helper"]').click()
        state = page_test.js("return Object.fromEntries(new URLSearchParams(location.hash.slice(1)))")
        self.assertEqual((state["fn"], state["sym"]), ("0x80000008", "$_helper@0x80000008"))
        self.assertEqual(page_test.trouble(url), [])

    def test_region_without_bounds(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "u.yaml"), "w") as f:
                f.write(UNBOUNDED)
            self.assertEqual(run(ELFGEN, "u.yaml", "u.elf", cwd=d).returncode, 0)
            r = run(REPORT, "-o", os.path.join(OUTDIR, "unbounded.html"), "u.elf", cwd=d)
        self.assertEqual(r.returncode, 0, r.stderr)
        warning = [line for line in r.stderr.splitlines() if "warning" in line]
        self.assertEqual(len(warning), 1, r.stderr)
        self.assertIn("data region `xm' has no figures: ", warning[0])
        self.assertIn("$xm.__Size", warning[0])
        url = self.open(os.path.join(OUTDIR, "unbounded.html"), "#tab=summary")
        data = page_data()
        # dm is measured: 4 words used of 16 from 0x10 (its bound symbols);
        # xm is listed with the error, without figures.
        regions = {reg["name"]: reg for reg in data["regions"]}
        self.assertEqual([regions["dm"][k] for k in ("start", "size", "used", "status")], [0x10, 16, 4, "same"])
        self.assertEqual([regions["xm"][k] for k in ("start", "size", "used", "status")], [None, None, None, "unmeasured"])
        self.assertIn("$xm.__Size", regions["xm"]["error"])
        self.assertEqual(data["totals"][0]["unmeasured"], ["xm"])
        self.assertEqual(data["region_errors"], [{"name": "xm", "kind": "data", "error": regions["xm"]["error"]}])
        # The warning of standard error is on the page, above every view.
        shown = page_test.driver.find_element("id", "page-warnings")
        self.assertTrue(shown.is_displayed())
        self.assertIn(warning[0].split("warning: ", 1)[1], shown.text)
        # The Regions table lists both, xm with its error as text; the data
        # total names what it leaves out.
        rows = {tr.get_attribute("data-region"): tr.text for tr in page_test.driver.find_elements("css selector", "#sum-regions tbody tr")}
        self.assertEqual(sorted(rows), ["dm", "xm"])
        self.assertIn(regions["xm"]["error"], rows["xm"])
        self.assertIn("4", rows["dm"])
        total = page_test.driver.find_element("css selector", '#sum-totals tr[data-kind="data"]').text
        self.assertIn("without xm (not measured)", total)
        # The map draws dm to scale and gives xm's error and sections, no bar.
        self.open(os.path.join(OUTDIR, "unbounded.html"), "#tab=map")
        self.assertEqual(len(page_test.driver.find_elements("css selector", '.region[data-region="dm"] .bar .blk.sec')), 1)
        xm = page_test.driver.find_element("css selector", '.region[data-region="xm"]')
        self.assertEqual(xm.find_elements("css selector", ".bar"), [])
        self.assertIn(regions["xm"]["error"], xm.text)
        self.assertIn("xm|1", xm.text)
        # The treemap draws dm (tbl, 4 words, of a file the image does not name).
        self.open(os.path.join(OUTDIR, "unbounded.html"), "#tab=treemap&zoom=dm")
        tiles = page_test.js("return [...document.querySelectorAll('#tm .tile')].map(t => [t.dataset.name, +t.dataset.value])")
        self.assertIn(["<unknown>", 4], tiles)
        self.assertEqual(page_test.trouble(url), [])

    def stack_images(self, d):
        for name, text in (("new", STACK_NEW), ("old", STACK_OLD)):
            with open(os.path.join(d, name + ".yaml"), "w") as f:
                f.write(text)
            r = run(ELFGEN, name + ".yaml", name + ".elf", cwd=d)
            self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(d, "budget.yaml"), "w") as f:
            f.write('stack:\n  main: {max_depth: 9}\n  isr: {max_depth: 5}\n')
        with open(os.path.join(d, "notes.yaml"), "w") as f:
            f.write("indirect_calls:\n  - {function: main, callees: [tail]}\n")

    def test_stack_tab(self):
        with tempfile.TemporaryDirectory() as d:
            self.stack_images(d)
            out = os.path.join(OUTDIR, "stack.html")
            r = run(REPORT, "-o", out, "--budget", "budget.yaml", "new.elf", "old.elf", cwd=d)
            self.assertEqual((r.returncode, r.stderr), (0, "sextant-report: wrote %s\n" % out))
            with open(out, encoding="utf-8") as f:
                page = f.read()
            self.assertEqual(page.count("</script>"), page_test.TEMPLATE.count("</script>"))
            cross = json.loads(run(STACK, "--json", os.path.join(d, "new.elf")).stdout)
            # With the call through r3 named, main is 9 exactly (4 + leaf's 5;
            # tail through r3 is 4 + 1).
            noted = os.path.join(OUTDIR, "stack-noted.html")
            r = run(REPORT, "-o", noted, "--budget", "budget.yaml", "--stack-annotations", "notes.yaml", "new.elf", cwd=d)
            self.assertEqual(r.returncode, 0, r.stderr)
        url = self.open(out, "#tab=stack")
        self.assertEqual(page_test.trouble(url), [])
        st = page_data()["stack"]
        F = st["functions"]
        # Frame and worst case (units = words here) of each function, by hand above.
        self.assertEqual({f[0]: (f[1], f[2], f[3], f[4]) for f in F},
                         {"main": (0x100, 4, 9, False), "leaf": (0x105, 5, 5, True), "tail": (0x10C, 1, 1, True),
                          "</script><b>": (0x10F, 2, 3, True), "isr": (0x115, 1, 6, True)})
        # The same roots and worst cases as sextant-stack's own document.
        self.assertEqual([(F[x["function"]][0], x["units"], x["known"]) for x in st["roots"]],
                         [(x["function"], x["worst"]["units"], x["worst"]["known"]) for x in cross["roots"]])

        # Roots: unknown first, then deepest first; old -> new from STACK_OLD.
        rows = page_test.js("""return [...document.querySelectorAll('#stack-roots tbody tr')].map(tr =>
            [tr.dataset.root, tr.dataset.status, ...['worst', 'old', 'change'].map(k => tr.querySelector('[data-fig=' + k + ']').textContent),
             [...tr.querySelectorAll('[data-flag]')].map(c => c.dataset.flag)])""")
        self.assertEqual(rows, [
            ["main", "changed", "at least 9 words", "at least 6 words", "at least 6 words \u2192 at least 9 words", ["incomplete"]],
            ["isr", "changed", "6 words", "3 words", "3 words \u2192 6 words", ["interrupt"]],
            ["</script><b>", "same", "3 words", "3 words", "", []]])
        main_row = page_test.driver.find_element("css selector", '#stack-roots tr[data-root="main"]').text
        self.assertIn("call through r3 at 0x102", main_row)
        self.assertIn("old_only", page_test.driver.find_element("id", "stack-removed").text)
        self.assertIn("was 1 word", page_test.driver.find_element("id", "stack-removed").text)

        # The deepest path of the first root: main's 4 words at its call of
        # leaf, then leaf's own 5, drawn as bars of 4/9 and 5/9 of the width.
        def path():
            return page_test.js("""return [...document.querySelectorAll('#stack-path [data-fn]')].map(s => s.dataset.fn).concat(
                [...document.querySelectorAll('#stack-path .bar')].map(b => [+b.dataset.words, b.getBoundingClientRect().width / b.parentElement.getBoundingClientRect().width]))""")
        p = path()
        self.assertEqual(p[:2], ["main", "leaf"])
        self.assertEqual([w for w, _ in p[2:]], [4, 5])
        self.assertAlmostEqual(p[2][1], 4 / 9, places=2)
        self.assertAlmostEqual(p[3][1], 5 / 9, places=2)
        self.assertIn("at least 9 words", page_test.driver.find_element("id", "stack-path").text)
        page_test.driver.find_element("css selector", '#stack-roots tr[data-root="isr"]').click()
        self.assertIn("root=isr%400x000115", page_test.js("return location.hash"))
        self.assertEqual(path()[:2], ["isr", "leaf"])

        # Functions: deepest worst case first; callers and callees by name.
        def functions():
            return page_test.js("""return [...document.querySelectorAll('#stack-functions tbody tr')].map(tr =>
                [tr.dataset.fn, ...['frame', 'worst', 'callers', 'callees'].map(k => tr.querySelector('[data-fig=' + k + ']').textContent)])""")
        self.assertEqual(functions(), [
            ["main", "4 words", "at least 9 words", "", "leaf"],
            ["isr", "1 word", "6 words", "", "leaf"],
            ["leaf", "5 words", "5 words", "main, isr", "tail"],
            ["</script><b>", "2 words", "3 words", "", "tail"],
            ["tail", "1 word", "1 word", "leaf, </script><b>", ""]])
        page_test.driver.find_element("css selector", '#stack-functions button[data-col="frame"]').click()
        self.assertEqual([f[0] for f in functions()], ["isr", "tail", "</script><b>", "main", "leaf"])
        self.assertIn("ssort=frame", page_test.js("return location.hash"))
        box = page_test.driver.find_element("id", "stack-filter")
        box.send_keys("SCRIPT")
        self.assertEqual([f[0] for f in functions()], ["</script><b>"])
        self.assertIn("sfilter=SCRIPT", page_test.js("return location.hash"))
        # The name is text everywhere it is shown.
        self.assertEqual(page_test.js("return document.querySelectorAll('b').length"), 0)

        # The budget's stack rules are checked: isr's 6 words break 5, and
        # main's unknown worst case breaks 9 until the annotations settle it.
        verdicts = {(b["rule"], b["broken"]) for b in page_data()["budget"]}
        self.assertEqual(verdicts, {('stack."main".max_depth', True), ('stack."isr".max_depth', True)})
        self.open(noted, "#tab=stack")
        data = page_data()
        self.assertEqual({(b["rule"], b["broken"]) for b in data["budget"]},
                         {('stack."main".max_depth', False), ('stack."isr".max_depth', True)})
        self.assertEqual(page_test.driver.find_element("css selector", '#stack-roots tr[data-root="main"] [data-fig=worst]').text, "9 words")

    def test_stack_not_worked_out(self):
        # An annotation naming no function of the image: the stack cannot be
        # worked out.  The page says so; a budget's stack rule cannot be
        # decided, which fails the run and leaves no page.
        with tempfile.TemporaryDirectory() as d:
            self.stack_images(d)
            with open(os.path.join(d, "bad.yaml"), "w") as f:
                f.write("roots: [nosuch]\n")
            r = run(REPORT, "--stack-annotations", "bad.yaml", "--budget", "budget.yaml", "new.elf", cwd=d)
            self.assertEqual(r.returncode, 1)
            self.assertIn("sextant-report: budget.yaml:2:3: stack rule `main' not checked", r.stderr)
            self.assertNotIn("new.elf.html", os.listdir(d))
            out = os.path.join(OUTDIR, "stack-error.html")
            r = run(REPORT, "--stack-annotations", "bad.yaml", "-o", out, "new.elf", cwd=d)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("warning: stack not worked out: ", r.stderr)
            self.assertIn("nosuch", r.stderr)
        url = self.open(out, "#tab=stack")
        self.assertEqual(page_test.trouble(url), [])
        self.assertIn("nosuch", page_data()["stack"]["error"])
        self.assertIn("The stack could not be worked out", page_test.driver.find_element("id", "stack-error").text)

    def test_old_stack_not_worked_out(self):
        # The stack of the build before is read from the file opened for its
        # figures.  An annotation naming old_only, which only old.elf defines
        # (STACK_OLD above), works out for old.elf and not for new.elf: shown
        # with new.elf as the build before, this build's stack stands and the
        # old depths are named as missing, never shown as zero.
        with tempfile.TemporaryDirectory() as d:
            self.stack_images(d)
            with open(os.path.join(d, "only_old.yaml"), "w") as f:
                f.write("roots: [old_only]\n")
            out = os.path.join(OUTDIR, "stack-old-error.html")
            r = run(REPORT, "--stack-annotations", "only_old.yaml", "-o", out, "old.elf", "new.elf",
                    cwd=d)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("warning: stack depths not compared: ", r.stderr)
            self.assertIn("old_only", r.stderr)
        self.open(out, "#tab=stack")
        st = page_data()["stack"]
        self.assertIsNone(st.get("error"))
        self.assertIn("old_only", st["old_error"])
        self.assertIn("The old build's stack could not be worked out",
                      page_test.driver.find_element("tag name", "body").text)

    def record_builds(self, db):
        """Three builds of branch main (demo.elf, then demo-new.elf twice) and
        one of branch topic between them; --time sets the build order."""
        demo, demo_new = os.path.join(EXAMPLES, "demo.elf"), os.path.join(EXAMPLES, "demo-new.elf")
        for build, branch, time, image in (("b1", "main", "2026-01-01T10:00:00Z", demo),
                                           ("t1", "topic", "2026-01-02T10:00:00Z", demo),
                                           ("b2", "main", "2026-01-03T10:00:00Z", demo_new),
                                           (HOSTILE_BUILD, "main", "2026-01-04T10:00:00Z", demo_new)):
            r = run(HISTORY, "record", "--db", db, "--build", build, "--branch", branch, "--time", time, image)
            self.assertEqual(r.returncode, 0, r.stderr)

    def chart_points(self):
        """{region: [(build, used, size, title)]} as the charts draw them."""
        return page_test.js("""
            const out = {};
            for (const svg of document.querySelectorAll('#view-trend svg.chart'))
              out[svg.dataset.region] = [...svg.querySelectorAll('circle.pt')].map(c =>
                [c.dataset.build, +c.dataset.used, +c.dataset.size, c.querySelector('title').textContent]);
            return out;""")

    def test_trend_view_equals_the_history_program(self):
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "h.db")
            self.record_builds(db)
            out = os.path.join(OUTDIR, "trend-report.html")
            r = run(REPORT, "-o", out, "--history", db, "--branch", "main", os.path.join(EXAMPLES, "demo-new.elf"))
            self.assertEqual(r.returncode, 0, r.stderr)
            t = run(HISTORY, "trend", "--db", db, "--branch", "main", "--last", "0", "--json")
            self.assertEqual(t.returncode, 0, t.stderr)
            trend = json.loads(t.stdout)
            # The database as the same reader sees it, in a second form.
            c = run(HISTORY, "compare", "--db", db, "--json", "b1", "b2")
            self.assertEqual(c.returncode, 0, c.stderr)
            compare = json.loads(c.stdout)

        url = self.open(out, "#tab=trend")
        self.assertEqual(page_test.trouble(url), [])
        self.assertEqual(page_test.js("return document.querySelectorAll('img').length"), 0)
        data = page_data()
        self.assertEqual([b["id"] for b in data["history"]["builds"]], [b["build"] for b in trend["builds"]])
        self.assertEqual([b["id"] for b in data["history"]["builds"]], ["b1", "b2", HOSTILE_BUILD])
        self.assertEqual([[data["strings"][r[0]], r[1], r[2]] for r in data["history"]["regions"]],
                         [[r["name"], r["kind"], r["unit"]] for r in trend["regions"]])

        # One point per build per region, with trend's used and size; the
        # title names the build, its time and the figures.
        times = {b["build"]: b["time"] for b in trend["builds"]}
        got = self.chart_points()
        want = {reg["name"]: [(p["build"], p["used"], p["size"]) for p in reg["points"]] for reg in trend["regions"]}
        self.assertEqual({k: [tuple(p[:3]) for p in v] for k, v in got.items()}, want)
        self.assertEqual(len(got["DM1"]), 3)
        for region, points in got.items():
            for build, used, size, title in points:
                self.assertIn(build, title)
                self.assertIn(times[build], title)
                self.assertRegex(title.replace(",", ""), r"\b%d \w+ used of %d \w+" % (used, size))

        # A click on DM1's second point opens b2 against b1: DM1 used +4 words
        # (the coefficient table doubles, examples/demo-new.yaml).
        page_test.js("""[...document.querySelectorAll('svg.chart[data-region=DM1] circle.pt')]
                        .find(c => c.dataset.build === 'b2').dispatchEvent(new MouseEvent('click', {bubbles: true}))""")
        self.assertIn("build=b2", page_test.js("return location.hash"))
        self.assert_b2_changes(compare)

        # The same view from a link.
        url = self.open(out, "#tab=trend&build=b2")
        self.assertEqual(page_test.trouble(url), [])
        self.assert_b2_changes(compare)

        # Keyboard: a point is focusable and Enter opens its build (the
        # hostile one: demo-new.elf again, so no region changed).
        page_test.js("""document.querySelector('svg.chart[data-region=DM1] circle.pt[tabindex="0"]').focus()""")
        from selenium.webdriver.common.keys import Keys
        page_test.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.assertEqual(page_test.js("return document.getElementById('trend-build').dataset.build"), HOSTILE_BUILD)
        self.assertEqual(page_test.js("return document.activeElement.dataset.build"), HOSTILE_BUILD)
        changes = page_test.js("""return [...document.querySelectorAll('#trend-regions td[data-fig=used]')]
                                  .map(td => td.dataset.change)""")
        self.assertEqual(set(changes), {"0"})
        self.assertEqual(page_test.js("return document.querySelectorAll('#trend-files tbody tr').length"), 0)
        self.assertEqual(page_test.js("return document.querySelectorAll('img').length"), 0)
        self.assertEqual(page_test.trouble(url), [])

        # Screenshots in both schemes (looked at by hand).
        self.open(out, "#tab=trend&build=b2")
        self.assertTrue(page_test.driver.save_screenshot(os.path.join(OUTDIR, "trend-light.png")))
        page_test.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        try:
            self.open(out, "#tab=trend&build=b2")
            self.assertTrue(page_test.driver.save_screenshot(os.path.join(OUTDIR, "trend-dark.png")))
        finally:
            page_test.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def assert_b2_changes(self, compare):
        """Build b2's changes on the page equal `sextant-history compare b1 b2`."""
        self.assertEqual(page_test.js("return document.getElementById('trend-build').dataset.build"), "b2")
        rows = page_test.js("""const o = {};
            for (const tr of document.querySelectorAll('#trend-regions tbody tr'))
              o[tr.dataset.region] = Object.fromEntries([...tr.querySelectorAll('td[data-fig]')].map(td => [td.dataset.fig, +td.dataset.change]));
            return o;""")
        self.assertEqual(rows["DM1"]["used"], 4)
        want = {r["name"]: {f: r[f]["new"] - r[f]["old"] for f in ("used", "free", "largest_free")}
                for r in compare["regions"]}
        self.assertEqual({k: {f: v[f] for f in ("used", "free", "largest_free")} for k, v in rows.items()}, want)
        # The files whose memory changed, as compare lists them
        # (examples/src/mix.c in DM1, 4 to 8 words).
        files = page_test.js("""return [...document.querySelectorAll('#trend-files tbody tr')]
                                .map(tr => [tr.dataset.file, tr.dataset.region, +tr.dataset.change])""")
        self.assertEqual(sorted(map(tuple, files)),
                         sorted((f["file"], f["region"], f["new"] - f["old"]) for f in compare["files"]))
        self.assertIn(("examples/src/mix.c", "DM1", 4), map(tuple, files))

    def test_trend_with_symbols(self):
        # demo.elf then demo-new.elf, both recorded with their symbols: the
        # second build's symbol changes equal sextant-diff's of the two images.
        demo, demo_new = os.path.join(EXAMPLES, "demo.elf"), os.path.join(EXAMPLES, "demo-new.elf")
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "s.db")
            for build, time, image in (("s1", "2026-02-01T10:00:00Z", demo), ("s2", "2026-02-02T10:00:00Z", demo_new)):
                r = run(HISTORY, "record", "--db", db, "--build", build, "--branch", "main", "--time", time, "--symbols", image)
                self.assertEqual(r.returncode, 0, r.stderr)
            out = os.path.join(OUTDIR, "trend-symbols.html")
            r = run(REPORT, "-o", out, "--history", db, demo_new)
            self.assertEqual(r.returncode, 0, r.stderr)
        diff = json.loads(run(DIFF, "--json", demo, demo_new).stdout)
        url = self.open(out, "#tab=trend&build=s2")
        builds = page_data()["history"]["builds"]
        self.assertNotIn("symbols", builds[0])  # nothing before it
        self.assertEqual(builds[1]["symbols_changed"], len(diff["symbols"]))
        shown = page_test.js("""return [...document.querySelectorAll('#trend-symbols tbody tr')]
                               .map(tr => [tr.dataset.sym, tr.dataset.region, +tr.dataset.change])""")
        want = [(s["name"], s["region"], (s["new"]["size"] if s["new"] else 0) - (s["old"]["size"] if s["old"] else 0))
                for s in diff["symbols"]]
        self.assertEqual(sorted(map(tuple, shown)), sorted(want))
        self.assertIn(("$_coeffs", "DM1", 4), map(tuple, shown))  # 4 words to 8 (examples/demo-new.yaml)
        self.assertEqual(page_test.trouble(url), [])

    def test_history_trouble_leaves_no_page(self):
        with tempfile.TemporaryDirectory() as d:
            image = os.path.join(EXAMPLES, "demo.elf")
            # A database that does not exist: named, status 1, no page, and
            # no database made by reading.
            r = run(REPORT, "--history", "none.db", image, cwd=d)
            self.assertEqual((r.returncode, r.stdout), (1, ""))
            self.assertIn("none.db", r.stderr)
            self.assertEqual(os.listdir(d), [])
            # The same through $SEXTANT_HISTORY_DB (an empty --history).
            env = dict(os.environ, SEXTANT_HISTORY_DB=os.path.join(d, "env.db"))
            r = run(REPORT, "--history", "", image, cwd=d, env=env)
            self.assertEqual(r.returncode, 1)
            self.assertIn("env.db", r.stderr)
            self.assertEqual(os.listdir(d), [])
            # A file that is no database.
            with open(os.path.join(d, "junk.db"), "w") as f:
                f.write("not a database\n" * 100)
            r = run(REPORT, "--history", "junk.db", image, cwd=d)
            self.assertEqual(r.returncode, 1)
            self.assertIn("junk.db", r.stderr)
            self.assertEqual(sorted(os.listdir(d)), ["junk.db"])
            # And through the variable, a real one: the page carries its builds.
            self.record_builds(os.path.join(d, "env.db"))
            r = run(REPORT, "--history", "", "-o", "p.html", image, cwd=d, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "p.html"), encoding="utf-8") as f:
                page = f.read()
            doc = json.loads(page.split('type="application/json">', 1)[1].split("</script>", 1)[0])
            # Every branch: the topic build too, in time order.
            self.assertEqual([b["id"] for b in doc["history"]["builds"]], ["b1", "t1", "b2", HOSTILE_BUILD])
            # A page without --history has none.
            r = run(REPORT, "-o", "q.html", image, cwd=d, env=env)
            with open(os.path.join(d, "q.html"), encoding="utf-8") as f:
                self.assertIn('"history":null', f.read().replace(" ", ""))

    def test_screenshot_of_the_demo_report(self):
        out = os.path.join(OUTDIR, "demo-report.html")
        r = run(REPORT, "-o", out, os.path.join(EXAMPLES, "demo-new.elf"), os.path.join(EXAMPLES, "demo.elf"))
        self.assertEqual(r.returncode, 0, r.stderr)
        for tab in ("summary", "map", "treemap", "symbols"):
            self.open(out, "#tab=" + tab)
            self.assertTrue(page_test.driver.save_screenshot(os.path.join(OUTDIR, "demo-report-%s.png" % tab)))


def main():
    global REPORT, SEXTANT, ELFGEN, HISTORY, EXAMPLES, OUTDIR
    if len(sys.argv) < 7:
        sys.exit(__doc__)
    REPORT, SEXTANT, ELFGEN, HISTORY, EXAMPLES, OUTDIR = (os.path.abspath(a) for a in sys.argv[1:7])
    global DIFF, STACK
    # sextant-diff and sextant-stack: named by CTest, else beside
    # sextant-history in the build tree.
    DIFF = os.environ.get("SEXTANT_DIFF") or os.path.join(os.path.dirname(HISTORY), "..", "diff", "sextant-diff")
    STACK = os.environ.get("SEXTANT_STACK") or os.path.join(os.path.dirname(HISTORY), "..", "stack", "sextant-stack")
    os.makedirs(OUTDIR, exist_ok=True)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "report", "page",
                           "template.html"), encoding="utf-8") as f:
        page_test.TEMPLATE = f.read()
    page_test.OUTDIR = OUTDIR
    page_test.start_browser()
    try:
        prog = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[7:], exit=False)
    finally:
        page_test.driver.quit()
    sys.exit(0 if prog.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
