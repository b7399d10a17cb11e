#!/usr/bin/env python3
"""sextant and its companions over images that gcc -m32 and GNU ld made.

build.sh compiles the C program in src/ twice (build 2 grows an array,
drops a function and adds a file), links each build with corpus.ld
(program and data memories both numbered from 0, regions named the DSP's
way) and relabels the results as files of the octet-addressed DSP variant;
it also keeps each object alone and in an archive.

Every expected figure comes from nm and readelf run over the unrelabelled
twin of each file (they know i386, not the DSP), worked out here:

  per region: size and base from the "$R.__Size"/"$R.__Base" symbols,
  used as the sum of its sections, the free blocks as the gaps between and
  around them;
  per symbol: from its address to the next symbol of its own section, or
  to the section's end (of several at one address the last in the symbol
  table; a section symbol only where nothing else names the address);
  per file: the sum of its symbols, the file as nm -l names it.

usage: corpus_test.py BUILD_SH SEXTANT SEXTANT_DIFF SEXTANT_HISTORY SEXTANT_REPORT ELFGEN
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD_SH, SEXTANT, DIFF, HISTORY, REPORT, ELFGEN = sys.argv[1:7]
del sys.argv[1:7]

OUT = None  # the built corpus
BLANK = {}  # "exec"/"rel": an image with nothing in it, of the same variant


def run(*args, cwd=None):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, cwd=cwd)


def tool(*args):
    p = run(*args)
    if p.returncode:
        raise RuntimeError(f"{args}: status {p.returncode}: {p.stderr}")
    return p.stdout


def i386(path):
    """The unrelabelled twin of a built file."""
    return os.path.join(OUT, "i386", os.path.relpath(path, OUT))


def setUpModule():
    global OUT
    OUT = tempfile.mkdtemp(prefix="sextant-corpus-")
    env = dict(os.environ, PYTHON=sys.executable)
    p = subprocess.run(["sh", BUILD_SH, OUT], capture_output=True, text=True, env=env)
    if p.returncode:
        raise RuntimeError("build.sh: " + p.stdout + p.stderr)
    for kind, etype in (("exec", "EXEC"), ("rel", "REL")):
        BLANK[kind] = os.path.join(OUT, f"blank-{kind}.elf")
        desc = {"header": {"data": "little", "flags": 0x20E, "type": etype},
                "sections": [], "symbols": []}
        subprocess.run([ELFGEN, "-", BLANK[kind]], input=json.dumps(desc), text=True, check=True)


def tearDownModule():
    shutil.rmtree(OUT, ignore_errors=True)


# ------------------------------------------------------------------- oracle

def readelf_sections(path):
    """Allocated sections: index -> {name, addr, size, code}."""
    secs = {}
    for line in tool("readelf", "-S", "-W", path).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(.*)$", line)
        if not m or m.group(1) == "0":
            continue
        f = m.group(2).split()
        # Name Type Addr Off Size ES [Flg] Lk Inf Al: no flags, no column.
        flags = f[6] if len(f) == 10 else ""
        if "A" in flags:
            secs[int(m.group(1))] = {"name": f[0], "addr": int(f[2], 16),
                                     "size": int(f[4], 16), "code": "X" in flags}
    return secs


def readelf_symbols(path):
    """Every symbol: (table index, name, value, type, bind, ndx)."""
    syms = []
    for line in tool("readelf", "-s", "-W", path).splitlines():
        m = re.match(r"\s*(\d+):\s+([0-9a-f]+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*(.*)$", line)
        if m:
            syms.append((int(m.group(1)), m.group(8), int(m.group(2), 16), m.group(4),
                         m.group(5), m.group(7)))
    return syms


def nm_files(path):
    """(name, address) -> the source file nm -l names, for defined symbols."""
    files = {}
    for line in tool("nm", "-l", "--defined-only", path).splitlines():
        head, _, where = line.partition("\t")
        addr, _, name = head.split(" ", 2)
        if where:
            files[(name, int(addr, 16))] = where.rsplit(":", 1)[0]
    return files


def nm_absolute(path):
    out = {}
    for line in tool("nm", "--defined-only", path).splitlines():
        addr, kind, name = line.split(" ", 2)
        if kind == "A":
            out[name] = int(addr, 16)
    return out


def region_of(section_name):
    return section_name.split("|")[0]


def oracle(path):
    """What nm and readelf say of the unrelabelled twin of `path`."""
    twin = i386(path)
    secs = readelf_sections(twin)
    syms = readelf_symbols(twin)
    files = nm_files(twin)
    linked = " EXEC " in tool("readelf", "-h", twin).replace("(", " ")

    regions = {}
    if linked:
        bounds = nm_absolute(twin)
        grouped = {}
        for s in secs.values():
            grouped.setdefault((s["code"], region_of(s["name"])), []).append(s)
        for (code, name), members in grouped.items():
            base, size = bounds[f"${name}.__Base"], bounds[f"${name}.__Size"]
            gaps, at = [], base
            for s in sorted(members, key=lambda s: s["addr"]):
                if s["addr"] > at:
                    gaps.append(s["addr"] - at)
                at = max(at, s["addr"] + s["size"])
            if at < base + size:
                gaps.append(base + size - at)
            used = sum(s["size"] for s in members)
            regions[(code, name)] = {"size": size, "used": used, "free": size - used,
                                     "free_blocks": len(gaps), "largest_free": max(gaps, default=0)}

    symbols = []
    for ndx, sec in secs.items():
        mine = sorted((s for s in syms if s[5] == str(ndx) and s[3] != "FILE"),
                      key=lambda s: (s[2], s[0]))
        addresses = sorted({s[2] for s in mine})
        for k, addr in enumerate(addresses):
            here = [s for s in mine if s[2] == addr]
            named = [s for s in here if s[3] != "SECTION"]
            sym = (named or here)[-1]
            end = addresses[k + 1] if k + 1 < len(addresses) else sec["addr"] + sec["size"]
            end = min(end, sec["addr"] + sec["size"])
            if end > addr:
                symbols.append({"name": sym[1], "region": region_of(sec["name"]), "address": addr,
                                "size": end - addr, "code": sec["code"], "local": sym[4] == "LOCAL",
                                "file": files.get((sym[1], addr), "")})
    per_file = {}
    for s in symbols:
        key = (s["file"], s["region"])
        per_file[key] = per_file.get(key, 0) + s["size"]
    return {"regions": regions, "symbols": symbols, "files": per_file}


def symbol_key(s):
    """How a symbol of one build is matched in the other: a local by its file."""
    return (s["name"], s["file"] if s["local"] else "")


def expected_changes(old, new):
    """(name, change, region, old (address, size), new (address, size))."""
    a = {symbol_key(s): s for s in old["symbols"]}
    b = {symbol_key(s): s for s in new["symbols"]}
    rows = set()
    for key in a.keys() | b.keys():
        o, n = a.get(key), b.get(key)
        place = lambda s: (s["address"], s["size"]) if s else None  # noqa: E731
        if o and n:
            if n["size"] != o["size"]:
                change = "grown" if n["size"] > o["size"] else "shrunk"
            elif n["address"] != o["address"]:
                change = "moved"
            else:
                continue
        else:
            change = "added" if n else "removed"
        rows.add((key[0], change, (n or o)["region"], place(o), place(n)))
    return rows


def json_changes(symbols):
    place = lambda p: (p["address"], p["size"]) if p else None  # noqa: E731
    return {(s["name"], s["change"], s["region"], place(s["old"]), place(s["new"])) for s in symbols}


def diff_json(*args):
    p = run(DIFF, "--json", "--top", "0", *args)
    if p.returncode:
        raise AssertionError(f"sextant-diff {args}: status {p.returncode}: {p.stderr}")
    return json.loads(p.stdout)


def region_figures(doc, side):
    return {(r["kind"] == "code", r["name"]):
            {k: r[k][side] for k in ("size", "used", "free", "free_blocks", "largest_free")}
            for r in doc["regions"]}


def memusage_files(path):
    """`sextant memusage -f`: (file, region) -> units."""
    out, file = {}, None
    for line in tool(SEXTANT, "memusage", "-f", path).splitlines():
        if line.endswith(":") and line not in ("DATA:", "CODE:"):
            file = "" if line.startswith("<unknown>") else line[:-1]
        elif ": " in line and not line.startswith("TOTAL"):
            region, units = line.rsplit(": ", 1)
            out[(file, region)] = out.get((file, region), 0) + int(units)
    return out


def changed_files(old, new):
    rows = set()
    for key in old["files"].keys() | new["files"].keys():
        o, n = old["files"].get(key), new["files"].get(key)
        if o != n:
            rows.add((key[0] or None, key[1], o, n))
    return rows


# -------------------------------------------------------------------- tests

class LinkedImages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.v1, cls.v2 = os.path.join(OUT, "v1.elf"), os.path.join(OUT, "v2.elf")
        cls.o1, cls.o2 = oracle(cls.v1), oracle(cls.v2)

    def test_the_corpus_has_the_shapes_it_is_for(self):
        # So that a change of compiler or script cannot quietly take them
        # away: memories overlapping at 0, static namesakes, the three changes.
        starts = {(s["code"], s["address"]) for s in self.o2["symbols"]}
        self.assertIn((False, 0), starts)
        self.assertIn((True, 0), starts)
        names = [s["name"] for s in self.o2["symbols"]]
        self.assertEqual((names.count("clamp"), names.count("state")), (2, 2))
        self.assertIn("filter_reset", [s["name"] for s in self.o1["symbols"]])
        self.assertNotIn("filter_reset", names)
        self.assertTrue(any(f.endswith("/eq.c") for f, _ in self.o2["files"]))

    def test_each_build_measured_whole(self):
        # Against an empty image every region is new and every symbol added,
        # so the "new" side carries all of the build's figures.
        for path, want in ((self.v1, self.o1), (self.v2, self.o2)):
            with self.subTest(path=os.path.basename(path)):
                doc = diff_json(BLANK["exec"], path)
                self.assertEqual(region_figures(doc, "new"), want["regions"])
                self.assertEqual(
                    sorted((s["name"], s["region"], s["new"]["address"], s["new"]["size"])
                           for s in doc["symbols"]),
                    sorted((s["name"], s["region"], s["address"], s["size"]) for s in want["symbols"]))
                self.assertEqual({(f["file"] or "", f["region"]): f["new"] for f in doc["files"]},
                                 want["files"])
                self.assertEqual(memusage_files(path), want["files"])

    def test_diff_of_the_two_builds(self):
        doc = diff_json(self.v1, self.v2)
        self.assertEqual(region_figures(doc, "old"), self.o1["regions"])
        self.assertEqual(region_figures(doc, "new"), self.o2["regions"])
        self.assertEqual(json_changes(doc["symbols"]), expected_changes(self.o1, self.o2))
        self.assertEqual({(f["file"], f["region"], f["old"], f["new"]) for f in doc["files"]},
                         changed_files(self.o1, self.o2))
        # By hand from src/: the table of FILTER_TAPS ints grows from 8 to 24
        # (4 octets each on -m32) and is followed at once by the next object.
        coeffs = [s for s in doc["symbols"] if s["name"] == "filter_coeffs"]
        self.assertEqual([(c["change"], c["old"]["size"], c["new"]["size"]) for c in coeffs],
                         [("grown", 32, 96)])

    def test_diff_text_shows_the_same_figures(self):
        p = run(DIFF, "--top", "0", self.v1, self.v2)
        self.assertEqual(p.returncode, 0, p.stderr)

        def cell(old, new):
            return str(old) if old == new else f"{old} -> {new} ({new - old:+d})"

        rows = {}
        table = p.stdout.split("\nRegions\n", 1)[1].split("\n\n", 1)[0].splitlines()[1:]
        for line in table:
            c = re.split(r"  +", line)
            rows[(c[1] == "code", c[0])] = c[3:]
        want = {}
        for key, o in self.o1["regions"].items():
            n = self.o2["regions"][key]
            want[key] = [cell(o[f], n[f]) for f in ("size", "used", "free", "free_blocks", "largest_free")]
        self.assertEqual(rows, want)
        symbols = p.stdout.split("\nSymbols (", 1)[1].split("\n\n", 1)[0].splitlines()[2:]
        got = sorted(tuple(re.split(r"  +", line)[:2]) for line in symbols)
        self.assertEqual(got, sorted((r[0], r[1]) for r in expected_changes(self.o1, self.o2)))

    def test_budgets_at_and_just_past_each_figure(self):
        # One rule of each kind at the oracle's figure holds (0); the same rule
        # one unit tighter breaks (2).  Namesakes: a symbol rule covers both.
        dm, pm = self.o2["regions"][(False, "DM")], self.o2["regions"][(True, "PM")]
        clamp = max(s["size"] for s in self.o2["symbols"] if s["name"] == "clamp")
        eq = sum(v for (f, _), v in self.o2["files"].items() if f.endswith("/eq.c"))
        growth = dm["used"] - self.o1["regions"][(False, "DM")]["used"]
        rules = [
            ("regions", "DM", "max_used", dm["used"], -1),
            ("regions", "DM", "min_free", dm["free"], +1),
            ("regions", "PM", "min_largest_free", pm["largest_free"], +1),
            ("regions", "DM", "max_growth", growth, -1),
            ("symbols", "clamp", "max_size", clamp, -1),
            ("symbols", "filter_coeffs", "max_size", 96, -1),
            ("files", "*/eq.c", "max", eq, -1),
        ]
        for broken in [None] + list(range(len(rules))):
            parts = {"regions": {}, "symbols": {}, "files": {}}
            for n, (part, name, rule, value, step) in enumerate(rules):
                parts[part].setdefault(name, []).append(f"{rule}: {value + (step if n == broken else 0)}")
            text = "".join(f"{part}:\n" + "".join(f'  "{name}": {{{", ".join(r)}}}\n'
                                                     for name, r in names.items())
                           for part, names in parts.items())
            path = os.path.join(OUT, "budget.yaml")
            with open(path, "w") as f:
                f.write(text)
            with self.subTest(broken=rules[broken] if broken is not None else None):
                p = run(DIFF, "--budget", path, self.v1, self.v2)
                self.assertEqual(p.returncode, 0 if broken is None else 2, p.stdout + p.stderr)

    def test_report_page_carries_the_figures(self):
        page = os.path.join(OUT, "report.html")
        p = run(REPORT, "-o", page, self.v2, self.v1)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        data = json.loads(html.split('type="application/json">', 1)[1].split("</script>", 1)[0])
        strings = data["strings"]
        got = {(r["kind"] == "code", r["name"]):
               {k: r[k] for k in ("size", "used", "free", "free_blocks", "largest_free")}
               for r in data["regions"]}
        self.assertEqual(got, self.o2["regions"])
        self.assertEqual({k: r["old"]["used"] for k, r in
                          (((r["kind"] == "code", r["name"]), r) for r in data["regions"])},
                         {k: r["used"] for k, r in self.o1["regions"].items()})
        self.assertEqual({(strings[f], strings[r]): (new, old) for f, r, new, old in data["files"]},
                         {k: (v, self.o1["files"].get(k)) for k, v in self.o2["files"].items()}
                         | {k: (0, v) for k, v in self.o1["files"].items() if k not in self.o2["files"]})
        # Symbol rows of the new build: [name, kind, address, region, size, ...],
        # change 2 (removed) carrying the old figures instead.
        now = sorted((r[0], r[2], strings[r[3]], r[4]) for r in data["symbols"]
                     if r[1] in "vl" and r[8] != 2)
        self.assertEqual(now, sorted((s["name"], s["address"], s["region"], s["size"])
                                     for s in self.o2["symbols"]))

    def test_history_records_and_trends_both_builds(self):
        # The two static functions `clamp` (filter.c, mix.c) are two stack
        # roots of one name, and both are recorded.
        db = "sqlite:" + os.path.join(OUT, "history.db")
        for build, path in (("b1", self.v1), ("b2", self.v2)):
            p = run(HISTORY, "record", "--db", db, "--build", build, "--symbols", path)
            self.assertEqual(p.returncode, 0, p.stderr)
        p = run(HISTORY, "trend", "--db", db, "--json")
        self.assertEqual(p.returncode, 0, p.stderr)
        trend = json.loads(p.stdout)
        self.assertEqual([b["build"] for b in trend["builds"]], ["b1", "b2"])
        got = {(r["kind"] == "code", r["name"]):
               [{k: x[k] for k in ("size", "used", "free", "free_blocks", "largest_free")}
                for x in r["points"]] for r in trend["regions"]}
        self.assertEqual(got, {k: [self.o1["regions"][k], v] for k, v in self.o2["regions"].items()})
        p = run(HISTORY, "compare", "--db", db, "--json", "b1", "b2")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(json_changes(json.loads(p.stdout)["symbols"]),
                         expected_changes(self.o1, self.o2))


class Objects(unittest.TestCase):
    """Relocatable objects: every section at 0, one per function or variable."""

    def objects(self):
        for build in ("v1", "v2"):
            for name in sorted(os.listdir(os.path.join(OUT, build))):
                yield f"{build}/{name}", os.path.join(OUT, build, name)

    def test_each_object_section_measured_whole(self):
        # gcc starts each section with its symbol, so per section (the
        # "region" of an object) the symbols add up to its size.
        for label, path in self.objects():
            with self.subTest(path=label):
                want = {s["name"]: s["size"] for s in readelf_sections(i386(path)).values() if s["size"]}
                doc = diff_json(BLANK["rel"], path)
                self.assertEqual(doc["regions"], [])
                got = {}
                for s in doc["symbols"]:
                    got[s["region"]] = got.get(s["region"], 0) + s["new"]["size"]
                self.assertEqual(got, want)
                totals = {}
                for (_, region), units in memusage_files(path).items():
                    totals[region] = totals.get(region, 0) + units
                self.assertEqual(totals, want)

    def test_functions_of_each_object(self):
        for label, path in self.objects():
            with self.subTest(path=label):
                want = sorted((s["name"], s["region"], s["size"])
                              for s in oracle(path)["symbols"] if s["code"])
                doc = diff_json(BLANK["rel"], path)
                self.assertEqual(sorted((s["name"], s["region"], s["new"]["size"]) for s in doc["symbols"]
                                        if s["region"].startswith(".text")), want)

    def test_constants_of_each_object(self):
        # An object's constants are its absolute symbols (nm: A); its file
        # symbol and its references to functions of other files are not.
        for label, path in self.objects():
            with self.subTest(path=label):
                doc = diff_json(BLANK["rel"], path)
                self.assertEqual(sorted(c["name"] for c in doc["constants"]),
                                 sorted(nm_absolute(i386(path))))

    def test_symbols_of_each_object_named(self):
        # gcc writes a section's own symbol after the variable that starts it,
        # at the same address (readelf: `state` then `.bss.state`); the figure
        # belongs to the variable, as nm has it.
        for label, path in self.objects():
            with self.subTest(path=label):
                want = sorted((s["name"], s["region"], s["size"]) for s in oracle(path)["symbols"])
                doc = diff_json(BLANK["rel"], path)
                got = sorted((s["name"], s["region"], s["new"]["size"]) for s in doc["symbols"])
                self.assertEqual(got, want)

    @unittest.expectedFailure
    def test_symbols_of_each_object_filed(self):
        # Known limit: in an object the addresses in .debug_info and
        # .debug_line are relocations, which are not applied for the DSP's
        # machine, so every sequence and variable lies at 0.  Variables are
        # filed under <unknown>, and in v1/filter.o the function of the third
        # code section, filter_reset, under "filter.c" (the file symbol's
        # name) instead of the path the DWARF gives (nm -l applies the
        # relocations on the i386 twin).
        for label, path in self.objects():
            with self.subTest(path=label):
                want = sorted((s["name"], s["region"], s["file"]) for s in oracle(path)["symbols"])
                files = memusage_files(path)
                doc = diff_json(BLANK["rel"], path)
                got = sorted((s["name"], s["region"], next(f for (f, r) in files if r == s["region"]))
                             for s in doc["symbols"])
                self.assertEqual(got, want)

    def test_archives_member_by_member(self):
        doc = diff_json(os.path.join(OUT, "v1.a"), os.path.join(OUT, "v2.a"))
        members = {m["member"]: m for m in doc["members"]}
        self.assertEqual({k: m["status"] for k, m in members.items()},
                         {"main.o": "compared", "filter.o": "compared", "mix.o": "compared",
                          "eq.o": "added"})
        for name in ("main.o", "mix.o", "filter.o"):
            o1, o2 = (oracle(os.path.join(OUT, v, name)) for v in ("v1", "v2"))
            with self.subTest(member=name):
                self.assertEqual(json_changes(members[name]["symbols"]), expected_changes(o1, o2))
        self.assertIn(("filter_reset", "removed"), {r[:2] for r in json_changes(members["filter.o"]["symbols"])})


if __name__ == "__main__":
    unittest.main(verbosity=2)
