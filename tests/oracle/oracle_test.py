#!/usr/bin/env python3
"""An independent reader as the oracle of sextant-diff and memusage -f.

Seeded random pairs of images (fixtures written as descriptions for
sextant-elfgen) are read back with pyelftools, never with BFD or the
project's code, and the figures worked out here from the section headers
and the region symbols:

  per region: size, used, free, free blocks, largest free block, or no
  figures (a missing bound symbol);
  per symbol: its size by the attribution rule: up to the next symbol of
  its own section (of several at one address only the last in the symbol
  table counts), the last up to the section's end;
  per source file and region: the sum of its symbols, the file read from the
  DWARF (a variable's DW_OP_addr, the line table's row for code), where
  static namesakes in several files carry one.

They are held against `sextant-diff --json BLANK NEW` (every region new,
every symbol added), `sextant memusage -f` (totals per region), and a budget
placed just below, at and just above the figures: it must hold exactly when
the oracle says so, and a pair with an unmeasurable region must never exit 0.
Archives of relocatable objects (one section per symbol, every section at 0)
are compared member by member with an archive of empty members of the same
names, and with their next build (members added and removed).

usage: oracle_test.py ELFGEN SEXTANT SEXTANT_DIFF PAIRS SEED
"""
import io
import json
import os
import random
import subprocess
import sys
import tempfile

from elftools.elf.elffile import ELFFile
from elftools.elf.constants import SH_FLAGS

ELFGEN, SEXTANT, DIFF = sys.argv[1:4]
PAIRS, SEED = int(sys.argv[4]), int(sys.argv[5])

# Address units of the two memories, from the DSP's documented geometry:
# machine 2 counts 4-octet words in both; machine 25 counts words in data
# and octets in code.
GEOMETRY = {0x202: (4, 4), 0x219: (4, 1)}  # flags -> (data, code) octets per unit

failures = []
checked = {"regions": 0, "symbols": 0, "files": 0, "named_files": 0, "files_ambiguous": 0,
           "budgets": 0, "unmeasured": 0, "archives": 0, "members": 0}


def fail(ctx, text):
    failures.append(f"{ctx}: {text}")


# ---------------------------------------------------------------- generator

def gen_image(rng, shape, flags, prev=None):
    """A description: sections with their symbols, regions with bounds."""
    data_opu, code_opu = GEOMETRY[flags]
    if prev is not None:
        img = json.loads(json.dumps(prev))
        mutate(rng, img)
        return img
    img = {"flags": flags, "shape": shape, "sections": [], "bounds": {}}
    if shape == "linked":
        # Data and code memories at overlapping numbers (both from 0 often).
        names = rng.sample(["DM", "DM2", "PM", "PMX", "RAM", "IO"], rng.randint(2, 4))
        for i, r in enumerate(names):
            code = i % 2 == 1
            base = rng.choice([0, 0, 0, 0x100, 0x800])
            img["bounds"][f"{r}:{int(code)}"] = [base, rng.choice([256, 512, 4096])]
            at = base + rng.choice([0, 0, rng.randint(1, 16)])
            for k in range(rng.randint(1, 3)):
                units = rng.randint(1, 24)
                img["sections"].append(new_section(rng, f"{r}|{k + 1}", code, at, units))
                at += units + rng.choice([0, 0, 3, 10])
        if rng.random() < 0.15:  # a stray section whose region has no bounds
            img["sections"].append(new_section(rng, "AAA|1", False, 0x3000, 2))
    else:
        # One section per function or variable, all at 0.
        for n in range(rng.randint(2, 6)):
            code = rng.random() < 0.5
            name = (".text." if code else ".data.") + f"s{n}"
            img["sections"].append(new_section(rng, name, code, 0, rng.randint(1, 12)))
    return img


def new_section(rng, name, code, addr, units):
    syms = []
    offsets = sorted(rng.sample(range(units), min(units, rng.randint(1, 3))))
    if rng.random() < 0.6:  # most sections start with a symbol
        offsets[0] = 0
    for n, off in enumerate(offsets):
        syms.append({"name": rng.choice(["a", "b", "f", "tmp", "buf"]) + str(n)
                     if rng.random() < 0.7 else "st", "off": off, "local": rng.random() < 0.3})
    if rng.random() < 0.2:  # an alias at one address
        syms.append({"name": "alias" + str(rng.randint(0, 9)), "off": offsets[0], "local": False})
    return {"name": name, "code": code, "addr": addr, "units": units, "symbols": syms}


def mutate(rng, img):
    for sec in img["sections"]:
        r = rng.random()
        if r < 0.2:
            sec["units"] += rng.randint(1, 8)  # growth
        elif r < 0.3 and sec["units"] > 2:
            sec["units"] -= 1  # shrinkage: symbols past the end go
            sec["symbols"] = [s for s in sec["symbols"] if s["off"] < sec["units"]]
        elif r < 0.4 and sec["symbols"]:
            s = rng.choice(sec["symbols"])
            s["off"] = rng.randrange(sec["units"])  # a move
        elif r < 0.5:
            sec["symbols"].append({"name": "new" + str(rng.randint(0, 99)),
                                   "off": rng.randrange(sec["units"]), "local": False})
        elif r < 0.55 and len(sec["symbols"]) > 1:
            sec["symbols"].pop()
    # Linked images keep sections apart: lay each region out again.
    if img["shape"] == "linked":
        ends = {}
        for sec in img["sections"]:
            key = sec["name"].split("|")[0] + str(int(sec["code"]))
            if key in ends:
                sec["addr"] = max(sec["addr"], ends[key])
            ends[key] = sec["addr"] + sec["units"]


def assign_units(rng, img):
    """Spreads a linked image's sections over two or three source files, so
    that names drawn from one small pool become static namesakes in several
    files, each known by its file through the DWARF."""
    img["units"] = rng.randint(2, 3)
    for sec in img["sections"]:
        sec["unit"] = rng.randrange(img["units"])


def dwarf_units(img):
    """A compilation unit per file: a DW_TAG_variable for each data symbol,
    a line-table sequence over each code section with a row at each symbol."""
    units = []
    for u in range(img["units"]):
        variables, lines = [], []
        for sec in img["sections"]:
            if sec["unit"] != u:
                continue
            if not sec["code"]:
                for s in sec["symbols"]:
                    variables.append({"name": s["name"], "address": sec["addr"] + s["off"],
                                      "external": not s["local"], "decl_file": 1,
                                      "decl_line": 1 + len(variables)})
                continue
            offs = sorted({0} | {s["off"] for s in sec["symbols"]})
            for n, off in enumerate(offs):
                lines.append({"address": sec["addr"] + off, "file": 1, "line": 10 + n})
            lines.append({"address": sec["addr"] + sec["units"], "end_sequence": True})
        units.append({"name": f"f{u}.c", "comp_dir": "/src", "files": [f"f{u}.c"],
                      "variables": variables, "lines": lines})
    return {"units": units}


def description(img):
    """The sextant-elfgen description (JSON is YAML)."""
    data_opu, code_opu = GEOMETRY[img["flags"]]
    d = {"header": {"flags": img["flags"]}, "sections": [], "symbols": []}
    if img["shape"] != "linked":
        d["header"]["type"] = "REL"
    for sec in img["sections"]:
        opu = code_opu if sec["code"] else data_opu
        d["sections"].append({"name": sec["name"],
                              "flags": ["ALLOC", "EXECINSTR"] if sec["code"] else ["ALLOC", "WRITE"],
                              "addr": sec["addr"], "content": "", "size": sec["units"] * opu})
        for s in sec["symbols"]:
            value = s["off"] if img["shape"] != "linked" else sec["addr"] + s["off"]
            d["symbols"].append({"name": s["name"], "value": value,
                                 "type": "FUNC" if sec["code"] else "OBJECT",
                                 "binding": "LOCAL" if s["local"] else "GLOBAL",
                                 "section": sec["name"]})
    for key, (base, size) in img["bounds"].items():
        r = key.split(":")[0]
        for sym, v in (("Base", base), ("Size", size)):
            name = f"${r}.__{sym}"
            if all(s["name"] != name for s in d["symbols"]):
                d["symbols"].append({"name": name, "value": v, "section": "ABS"})
    if img.get("units"):
        d["dwarf"] = dwarf_units(img)
    return d


def member_description(img):
    """An archive member: an object's description with the archive's keys."""
    d = description(img)
    return {"name": img["member"], "header": d["header"], "sections": d["sections"],
            "symbols": d["symbols"]}


# ------------------------------------------------------------------- oracle

def source_files(elf):
    """From the DWARF: (name, address) -> files of the variables there, and
    code ranges (start, end, file) of the line tables' rows."""
    variables, ranges = {}, []
    if not elf.has_dwarf_info():
        return variables, ranges
    dwarf = elf.get_dwarf_info()
    big = not elf.little_endian
    for cu in dwarf.iter_CUs():
        top = cu.get_top_DIE()
        comp_dir = top.attributes["DW_AT_comp_dir"].value.decode() if "DW_AT_comp_dir" in top.attributes else ""
        for die in top.iter_children():
            loc = die.attributes.get("DW_AT_location")
            if die.tag != "DW_TAG_variable" or loc is None or loc.value[:1] != [0x03]:
                continue
            address = int.from_bytes(bytes(loc.value[1:5]), "big" if big else "little")
            variables.setdefault((die.attributes["DW_AT_name"].value.decode(), address), set()).add(
                os.path.join(comp_dir, top.attributes["DW_AT_name"].value.decode()))
        program = dwarf.line_program_for_CU(cu)
        rows = [e.state for e in program.get_entries() if e.state is not None]
        dirs = [comp_dir] + [d.decode() for d in program["include_directory"]]
        for a, b in zip(rows, rows[1:]):
            if not a.end_sequence and b.address > a.address:
                entry = program["file_entry"][a.file - 1]
                ranges.append((a.address, b.address,
                               os.path.join(dirs[entry.dir_index], entry.name.decode())))
    return variables, ranges


def file_of(sym_name, address, code, variables, ranges):
    """The file the DWARF gives a symbol: "" for none, None where two files
    claim it (memories or regions at the same numbers)."""
    if code:
        found = {f for lo, hi, f in ranges if lo <= address < hi}
    else:
        found = variables.get((sym_name, address), set())
    return "" if not found else next(iter(found)) if len(found) == 1 else None


def shared_numbers(secs):
    spans = sorted((s["addr"], s["addr"] + s["units"]) for s in secs if s["units"])
    return any(b[0] < a[1] for a, b in zip(spans, spans[1:]))


def read_image(path, flags):
    """Regions and symbol sizes, from the file alone."""
    with open(path, "rb") as f:
        return read_elf(ELFFile(f), flags)


def read_elf(elf, flags):
    """Regions, symbol sizes and files of one opened ELF file."""
    data_opu, code_opu = GEOMETRY[flags]
    linked = elf["e_type"] == "ET_EXEC"
    secs = []
    for i, s in enumerate(elf.iter_sections()):
        if s["sh_flags"] & SH_FLAGS.SHF_ALLOC:
            code = bool(s["sh_flags"] & SH_FLAGS.SHF_EXECINSTR)
            opu = code_opu if code else data_opu
            secs.append({"index": i, "name": s.name, "region": s.name.split("|")[0],
                         "code": code, "addr": s["sh_addr"], "units": s["sh_size"] // opu})
    symtab = elf.get_section_by_name(".symtab")
    syms = list(symtab.iter_symbols()) if symtab else []
    variables, ranges = source_files(elf)
    absolute = {s.name: s["st_value"] for s in syms if s["st_shndx"] == "SHN_ABS"}

    regions = {}
    if linked:
        for s in secs:
            r = regions.setdefault((s["code"], s["region"]), {"sections": []})
            r["sections"].append(s)
        for (code, name), r in regions.items():
            size = absolute.get(f"${name}.__Size")
            base = absolute.get(f"${name}.__Base")
            if size is None or base is None:
                r["error"] = True
                continue
            blocks = {}
            for s in r["sections"]:
                blocks[s["addr"]] = s["units"]
            used = sum(s["units"] for s in r["sections"])
            gaps, at = [], base
            for start in sorted(blocks):
                if start > at:
                    gaps.append(start - at)
                elif start < at and at != base:
                    r["error"] = True  # overlapping sections
                at = max(at, start + blocks[start])
            if at < base + size:
                gaps.append(base + size - at)
            if at > base + size:
                r["error"] = True
                continue
            r.update(size=size, used=used, free=max(size - used, 0), free_blocks=len(gaps),
                     largest_free=max(gaps, default=0))

    # Attribution: per section, by address; of several at one address the
    # last in the symbol table; each runs to the next address of its section.
    sizes = []
    for s in secs:
        mine = [(sym["st_value"] + (0 if linked else 0), n, sym)
                for n, sym in enumerate(syms)
                if isinstance(sym["st_shndx"], int) and sym["st_shndx"] == s["index"]]
        mine.sort(key=lambda t: (t[0], t[1]))
        for k, (addr, _, sym) in enumerate(mine):
            off = addr - s["addr"] if linked else addr
            nxt = mine[k + 1][0] if k + 1 < len(mine) else None
            if nxt is not None and nxt == addr:
                continue
            end = s["units"] if nxt is None else min(nxt - (s["addr"] if linked else 0), s["units"])
            length = end - off
            if length > 0:
                sizes.append({"name": sym.name, "region": s["region"],
                              "address": addr if linked else addr, "size": length,
                              "code": s["code"],
                              "file": file_of(sym.name, addr, s["code"], variables, ranges)})
    files = {}
    for s in sizes:
        key = (s["file"] or None, s["region"])
        files[key] = files.get(key, 0) + s["size"]
    # A symbol two files claim, or DWARF addresses that two sections of one
    # memory share (the generator lays regions out at the same numbers; a
    # linker never does), leave the per-file figures unknown.
    ambiguous = any(s["file"] is None for s in sizes) or (
        elf.has_dwarf_info() and any(shared_numbers([s for s in secs if s["code"] == kind])
                                     for kind in (False, True)))
    return {"linked": linked, "regions": regions, "symbols": sizes,
            "files": None if ambiguous else files}


def read_archive(path):
    """Member name -> contents, from the ar format itself."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"!<arch>\n", path
    members, names, at = {}, b"", 8
    while at + 60 <= len(data):
        name = data[at:at + 16].decode().rstrip()
        size = int(data[at + 48:at + 58].decode())
        body = data[at + 60:at + 60 + size]
        if name == "//":
            names = body
        elif name.startswith("/") and name[1:].isdigit():
            start = int(name[1:])
            members[names[start:names.index(b"/\n", start)].decode()] = body
        elif name != "/":
            members[name.rstrip("/")] = body
        at += 60 + size + (size & 1)
    return members


def gen_archive(rng, flags, prev=None):
    """Objects of one section per symbol, as archive members; the next build
    changes each, and may drop one member and add another."""
    if prev is None:
        members = []
        for k in range(rng.randint(2, 4)):
            members.append(gen_image(rng, "object", flags))
            members[-1]["member"] = f"m{k}.o"
        return members
    members = [gen_image(rng, "object", flags, m) for m in prev]
    if len(members) > 1 and rng.random() < 0.5:
        members.pop(rng.randrange(len(members)))
    if rng.random() < 0.5:
        members.append(gen_image(rng, "object", flags))
        members[-1]["member"] = "added.o"
    return members


# ---------------------------------------------------------------- checking

def run(args):
    p = subprocess.run(args, capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def check_blank(ctx, blank, path, oracle, member=None):
    status, out, err = run([DIFF, "--json", blank, path])
    unmeasured = any(r.get("error") for r in oracle["regions"].values())
    if unmeasured:
        checked["unmeasured"] += 1
        if status != 1:
            fail(ctx, f"an unmeasurable region, yet status {status}")
        return
    if status != 0:
        fail(ctx, f"status {status}: {err.strip()}")
        return
    doc = json.loads(out)
    got = {}
    for r in doc["regions"]:
        got[(r["kind"] == "code", r["name"])] = {
            k: r[k]["new"] for k in ("size", "used", "free", "free_blocks", "largest_free")}
    want = {k: {f: v[f] for f in ("size", "used", "free", "free_blocks", "largest_free")}
            for k, v in oracle["regions"].items()}
    checked["regions"] += len(want)
    if got != want:
        fail(ctx, f"regions {got} != oracle {want}")
    got_syms = sorted((s["name"], s["region"], s["new"]["address"], s["new"]["size"])
                      for s in doc["symbols"])
    want_syms = sorted((s["name"], s["region"], s["address"], s["size"])
                       for s in oracle["symbols"])
    checked["symbols"] += len(want_syms)
    if got_syms != want_syms:
        fail(ctx, f"symbols {got_syms} != oracle {want_syms}")
    check_files(ctx, doc, oracle)


def check_files(ctx, doc, oracle):
    """Per file and region, as the comparison with an empty build lists them."""
    if oracle["files"] is None:
        checked["files_ambiguous"] += 1
        return
    got = {(f["file"], f["region"]): f["new"] for f in doc["files"]}
    checked["files"] += len(oracle["files"])
    if any(s["file"] for s in oracle["symbols"]):
        checked["named_files"] += 1
    if got != oracle["files"]:
        fail(ctx, f"files {got} != oracle {oracle['files']}")


def check_memusage(ctx, path, oracle):
    status, out, err = run([SEXTANT, "memusage", "-f", path])
    if status != 0:
        fail(ctx, f"memusage -f status {status}: {err.strip()}")
        return
    got, kind = {}, None
    for line in out.splitlines():
        if line in ("DATA:", "CODE:"):
            kind = line == "CODE:"
        elif ": " in line and not line.startswith("TOTAL") and kind is not None:
            name, units = line.rsplit(": ", 1)
            got[(kind, name)] = got.get((kind, name), 0) + int(units)
    want = {}
    for s in oracle["symbols"]:
        want[(s["code"], s["region"])] = want.get((s["code"], s["region"]), 0) + s["size"]
    if got != want:
        fail(ctx, f"memusage -f {got} != oracle {want}")


def check_budget(ctx, rng, tmp, old, new, o_old, o_new):
    """Limits just below, at or just above each figure; the verdict follows."""
    unmeasured = any(r.get("error") for o in (o_old, o_new) for r in o["regions"].values())
    lines, broken = ["regions:"], False
    names = {}
    for (code, name) in o_new["regions"]:
        names.setdefault(name, []).append(code)
    for (code, name), r in o_new["regions"].items():
        if r.get("error"):
            continue
        label = name if len(names[name]) == 1 else f"{name}.{'code' if code else 'data'}"
        rule, value = rng.choice([("max_used", r["used"]), ("min_free", r["free"]),
                                  ("min_largest_free", r["largest_free"])])
        limit = max(value + rng.choice([-1, 0, 1]), 0)
        broken |= limit < value if rule == "max_used" else limit > value
        lines.append(f"  \"{label}\": {{{rule}: {limit}}}")
    if len(lines) == 1:
        return
    sym = rng.choice(o_new["symbols"]) if o_new["symbols"] else None
    if sym:
        limit = max(sym["size"] + rng.choice([-1, 0, 1]), 0)
        same = [s for s in o_new["symbols"] if s["name"] == sym["name"]]
        broken |= any(s["size"] > limit for s in same)
        lines += ["symbols:", f"  \"{sym['name']}\": {{max_size: {limit}}}"]
    path = os.path.join(tmp, "budget.yaml")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    status, _, err = run([DIFF, "--budget", path, old, new])
    checked["budgets"] += 1
    want = 1 if unmeasured else 2 if broken else 0
    if status != want:
        fail(ctx, f"budget status {status}, oracle says {want}: {err.strip()}\n" + "\n".join(lines))


def check_archives(ctx, tmp, flags, old, new):
    paths = {}
    for tag, members in (("old", old), ("new", new),
                         ("blank", [{"member": m["member"], "flags": flags, "shape": "object",
                                     "sections": [], "bounds": {}} for m in new])):
        paths[tag] = os.path.join(tmp, f"{tag}.a")
        desc = {"archive": {"members": [member_description(m) for m in members]}}
        p = subprocess.run([ELFGEN, "-", paths[tag]], input=json.dumps(desc), capture_output=True, text=True)
        if p.returncode:
            fail(ctx, "elfgen: " + p.stderr.strip())
            return
    checked["archives"] += 1
    # Against members of the same names with nothing in them: every symbol
    # of every member is added, with its figures.
    status, out, err = run([DIFF, "--json", "--top", "0", paths["blank"], paths["new"]])
    if status != 0:
        fail(ctx, f"archive status {status}: {err.strip()}")
        return
    got = {m["member"]: m for m in json.loads(out)["members"]}
    contents = read_archive(paths["new"])
    if sorted(got) != sorted(contents):
        fail(ctx, f"members {sorted(got)} != {sorted(contents)}")
        return
    for name, body in contents.items():
        want = read_elf(ELFFile(io.BytesIO(body)), flags)
        doc, mctx = got[name], f"{ctx} member {name}"
        checked["members"] += 1
        if doc["status"] != "compared" or doc["regions"]:
            fail(mctx, f"status {doc['status']}, regions {doc['regions']}")
        got_syms = sorted((s["name"], s["region"], s["new"]["address"], s["new"]["size"])
                          for s in doc["symbols"])
        want_syms = sorted((s["name"], s["region"], s["address"], s["size"]) for s in want["symbols"])
        checked["symbols"] += len(want_syms)
        if got_syms != want_syms:
            fail(mctx, f"symbols {got_syms} != oracle {want_syms}")
        check_files(mctx, doc, want)
    # Against the build before: members added, removed or compared by name.
    status, out, err = run([DIFF, "--json", paths["old"], paths["new"]])
    if status != 0:
        fail(ctx, f"archive status {status}: {err.strip()}")
        return
    before, after = {m["member"] for m in old}, {m["member"] for m in new}
    want = {m: "compared" if m in before else "added" for m in after} | {
        m: "removed" for m in before - after}
    got = {m["member"]: m["status"] for m in json.loads(out)["members"]}
    if got != want:
        fail(ctx, f"member statuses {got} != {want}")


def main():
    rng = random.Random(SEED)
    # Namesakes' files and the archives draw from a stream of their own, so
    # that the seed still gives the pairs it gave before they were added.
    rng2 = random.Random(SEED + 1)
    tmp = tempfile.mkdtemp(prefix="sextant-oracle-")
    blank_desc = {"header": {"flags": 0x202}, "sections": [], "symbols": []}
    blanks = {}
    for flags in GEOMETRY:
        for rel in (False, True):
            path = os.path.join(tmp, f"blank-{flags:x}-{int(rel)}.elf")
            d = json.loads(json.dumps(blank_desc))
            d["header"]["flags"] = flags
            if rel:
                d["header"]["type"] = "REL"
            subprocess.run([ELFGEN, "-", path], input=json.dumps(d), text=True, check=True)
            blanks[(flags, rel)] = path
    shapes = ["linked", "linked", "object"]
    for n in range(PAIRS):
        shape = rng.choice(shapes)
        flags = rng.choice(list(GEOMETRY))
        ctx = f"pair {n} (seed {SEED}, {shape}, flags {flags:#x})"
        old_img = gen_image(rng, shape, flags)
        if shape == "linked" and rng2.random() < 0.6:
            assign_units(rng2, old_img)
        new_img = gen_image(rng, shape, flags, old_img)
        paths = []
        for tag, img in (("old", old_img), ("new", new_img)):
            path = os.path.join(tmp, f"{n}-{tag}.elf")
            p = subprocess.run([ELFGEN, "-", path], input=json.dumps(description(img)),
                               capture_output=True, text=True)
            if p.returncode:
                fail(ctx, "elfgen: " + p.stderr.strip())
                break
            paths.append(path)
        if len(paths) < 2:
            continue
        o_old, o_new = (read_image(p, flags) for p in paths)
        blank = blanks[(flags, shape != "linked")]
        for p, o in zip(paths, (o_old, o_new)):
            check_blank(ctx + " " + os.path.basename(p), blank, p, o)
            if shape != "linked":
                check_memusage(ctx + " " + os.path.basename(p), p, o)
        if shape == "linked":
            check_budget(ctx, rng, tmp, paths[0], paths[1], o_old, o_new)
        for p in paths:
            os.unlink(p)
    for n in range(max(PAIRS // 6, 1)):
        flags = rng2.choice(list(GEOMETRY))
        old = gen_archive(rng2, flags)
        check_archives(f"archive pair {n} (seed {SEED}, flags {flags:#x})", tmp, flags, old,
                       gen_archive(rng2, flags, old))
    for line in failures[:20]:
        print(line)
    print(f"{PAIRS} pairs, seed {SEED}: checked {checked}; {len(failures)} disagreements")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
