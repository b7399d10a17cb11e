#!/usr/bin/env python3
"""Differential test: every number of a text report equals its JSON twin.

For each fixture (every ELF description of the end-to-end cases, the demo
image and the extreme-value recipes beside this script) the real `sextant`
runs each command twice, as text and with --json.  The JSON document is read
by Python's json module, which keeps integers of any size exact, and each
number the text shows is paired with the JSON number it stands for: by
position and name in the symbol list, by symbol names in the data dump, by
order and raw words in the listing, by region name in the memory summary.
The text shows some numbers in its own way, which the comparison follows:
addresses in hex cut to the file's address width, integer constants as
signed 32-bit numbers, fractional constants with six decimals, lines of a
listing without their all-zero words (unless -z).

Usage: compare.py SEXTANT ELFGEN CASES_DIR FIXTURES_DIR [EXTRA_ELF...]
"""

import json
import os
import re
import subprocess
import sys
import tempfile

# (command, text arguments); the JSON run adds --json in front.
COMMANDS = [
    ("arch", ["arch"]),
    ("symlist", ["symlist"]),
    ("symlist", ["symlist", "-l"]),
    ("symlist", ["symlist", "-b"]),
    ("memusage", ["memusage"]),
    ("datadump", ["datadump"]),
    ("datadump", ["datadump", "-c"]),
    ("disasm", ["disasm"]),
    ("disasm", ["disasm", "-z", "-l"]),
]

RULER = "-" * 72
NON_FINITE = {"inf", "-inf", "nan", "-nan"}


class Mismatch(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Mismatch(message)


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def hex_address(text):
    """Value and width in bits of a text address such as 0x00FF00."""
    check(re.fullmatch(r"0x[0-9A-F]+", text) is not None, f"not an address: {text!r}")
    return int(text, 16), 4 * (len(text) - 2)


def same_address(text, number, widths):
    """A text address against a JSON address: the text shows the low bits."""
    value, bits = hex_address(text)
    check(bits in widths, f"address {text} has {bits} bits, the file {sorted(widths)}")
    check(is_int(number) and 0 <= number < 2**32, f"JSON address {number!r}")
    check(value == number & ((1 << bits) - 1), f"address {text} against JSON {number}")


def documents(stdout):
    """The JSON documents of a run: one, or one per archive member."""
    text = stdout
    if text.startswith("In archive "):
        text = text[text.index("\n") + 1:]
    decoder = json.JSONDecoder()
    docs, pos = [], 0
    while pos < len(text):
        doc, pos = decoder.raw_decode(text, pos)
        docs.append(doc)
    return docs


def text_lines(stdout):
    lines = stdout.split("\n")
    if lines and lines[0].startswith("In archive "):
        lines = lines[1:]
    return lines


# ---- arch ------------------------------------------------------------------

ARCH_FIELDS = {"address width": "address width", "data word width": "dm width",
               "code word width": "pm width"}


def compare_arch(stdout, docs, ctx):
    found = {key: [] for key in ARCH_FIELDS}
    for line in text_lines(stdout):
        key, _, value = line.partition(": ")
        if key in found:
            found[key].append(int(value))
    count = 0
    for key, member in ARCH_FIELDS.items():
        check(len(found[key]) == len(docs),
              f"{len(found[key])} '{key}' lines, {len(docs)} documents")
        for value, doc in zip(found[key], docs):
            number = doc["arch"][member]
            check(is_int(number) and number == value, f"{key}: {value} against JSON {number!r}")
            count += 1
    ctx["widths"] = set(found["address width"])
    return count


# ---- symlist ---------------------------------------------------------------

def compare_location(suffix, location):
    """The text after a name or value against the JSON location."""
    if location is None:
        check(suffix == "", f"text location {suffix!r}, JSON none")
        return 0
    filename, function, line = location
    prefix = f" @ {filename}[{function}]:"
    check(suffix.startswith(prefix), f"location {suffix!r} against {location!r}")
    check(is_int(line) and int(suffix[len(prefix):]) == line, f"line {suffix!r} against {line!r}")
    return 1


def same_fraction(text, number):
    """A %f text against a JSON real; null stands for a non-finite value."""
    if number is None:
        check(text in NON_FINITE, f"fraction {text} against JSON null")
        return
    check(text not in NON_FINITE, f"fraction {text} against JSON {number!r}")
    # A whole value may come as a JSON integer: its digits then, exactly.
    # -0.0 is written 0, an equal number; otherwise the rounding must agree.
    shown = f"{number}.000000" if is_int(number) else "%f" % number
    check(shown == text or float(shown) == float(text) == 0.0,
          f"fraction {text} against JSON {number!r}")


def compare_symlist(stdout, docs, ctx):
    rows, category = [], None
    for line in text_lines(stdout):
        heading = re.fullmatch(r"(Variable|Label|Constant|Unknown)s:", line)
        if heading:
            category = heading.group(1)
        elif line:
            rows.append((category, line))
    symbols = [(category, entry) for doc in docs
               for category, entries in doc["symlist"].items() for entry in entries]
    check(len(rows) == len(symbols), f"{len(rows)} text lines, {len(symbols)} JSON symbols")
    count = 0
    for (category, line), (json_category, entry) in zip(rows, symbols):
        name = entry["name"]
        check(category == json_category, f"{name}: category {category} against {json_category}")
        if category == "Constant":
            check(line.startswith(name + ": "), f"line {line!r} is not constant {name}")
            value, at, suffix = line[len(name) + 2:].partition(" @ ")
            located = at + suffix
            if "value" in entry:
                number = entry["value"]
                if value in NON_FINITE or "." in value:
                    same_fraction(value, number)
                else:
                    # A 64-bit constant: the very integer, digit for digit.
                    check(is_int(number) and int(value) == number,
                          f"{name}: {value} against JSON {number!r}")
            else:
                # An integer constant: signed in the text, unsigned in JSON.
                number = entry["address"]
                check(-2**31 <= int(value) < 2**31, f"{name}: {value} is no 32-bit integer")
                check(is_int(number) and int(value) % 2**32 == number,
                      f"{name}: {value} against JSON {number!r}")
        else:
            address, tab, rest = line.partition("\t")
            check(tab and rest.startswith(name), f"line {line!r} is not symbol {name}")
            same_address(address, entry["address"], ctx["widths"])
            located = rest[len(name):]
        count += 1 + compare_location(located, entry["location"])
    return count


# ---- memusage --------------------------------------------------------------

def compare_memusage(stdout, docs, ctx):
    # Per object file: its DATA and CODE blocks, each {region: (used, length, available)}.
    members, blocks = [], None
    for line in text_lines(stdout):
        if line in ("DATA:", "CODE:"):
            if line == "DATA:":
                blocks = {}
                members.append(blocks)
            kind = line
            blocks[kind] = {}
            continue
        region = re.fullmatch(
            r"  (.*): (\d+) of (\d+) \w+ used, (-?\d+) \w+ available in \d+ blocks", line)
        if region:
            blocks[kind][region.group(1)] = tuple(int(region.group(n)) for n in (2, 3, 4))
    check(len(members) == len(docs), f"{len(members)} summaries, {len(docs)} documents")
    count = 0
    for blocks, doc, symbols in zip(members, docs, ctx["symlist"]):
        bounds = {entry["name"]: entry["address"]
                  for entry in symbols["symlist"].get("Constant", []) if "address" in entry}
        for kind, regions in blocks.items():
            for name, (used, length, available) in regions.items():
                # Used: the sizes of the region's sections in JSON; length:
                # the region's size symbol as symlist's JSON gives it.
                sizes = [s["total_bytes"] for s in doc["memusage"] if s["region_name"] == name
                         and (s["type"] == "data") == (kind == "DATA:")]
                check(sizes and all(is_int(n) for n in sizes), f"region {name}: no JSON sections")
                check(used == sum(sizes), f"region {name}: {used} used against JSON {sizes}")
                size = bounds.get(f"${name}.__Size")
                check(size == length, f"region {name}: {length} long against symbol {size!r}")
                check(available == length - used, f"region {name}: {available} available")
                count += 3
    return count


# ---- datadump --------------------------------------------------------------

def compare_datadump(stdout, docs, ctx):
    records, region, current = [], None, None
    lines = text_lines(stdout)
    for n, line in enumerate(lines):
        if line.startswith("Region: ") and n > 0 and lines[n - 1] == RULER:
            region = line[len("Region: "):]
            current = None
        elif line.startswith("0x") and "\t" in line:
            address, _, name = line.partition("\t")
            if current is None or current["body"]:
                current = {"region": region, "address": address, "names": [], "body": []}
                records.append(current)
            check(address == current["address"],
                  f"{name}: address {address} in a record at {current['address']}")
            current["names"].append(name)
        elif line and line != RULER and current is not None:
            current["body"].append(line)
        elif not line and current is not None and current["body"]:
            current = None
    entries = [(region, entry) for doc in docs
               for region, entries in doc["datadump"].items() for entry in entries]
    check(len(records) == len(entries), f"{len(records)} text records, {len(entries)} JSON records")
    count = 0
    for record, (region, entry) in zip(records, entries):
        check(record["names"] == entry["symbols"],
              f"symbols {record['names']} against {entry['symbols']}")
        check(record["region"] == region, f"region {record['region']} against {region}")
        same_address(record["address"], entry["address"], ctx["widths"])
        if entry["initialised"]:
            words = "".join(word for line in record["body"] for word in line.split())
            check(words.upper() == entry["data"].upper(),
                  f"{entry['symbols']}: data {words} against {entry['data']}")
        else:
            octets = re.fullmatch(r"\t-------- \[0x([0-9A-F]+) octets\]", record["body"][0])
            check(octets and int(octets.group(1), 16) == entry["length"],
                  f"{entry['symbols']}: {record['body']} against length {entry['length']!r}")
        count += 2
    return count


# ---- disasm ----------------------------------------------------------------

def compare_disasm(stdout, docs, ctx, zeroes, line_numbers):
    lines = [line for line in text_lines(stdout)
             if line and line != RULER and not line.startswith("Region: ") and line != "..."]
    content = [item for doc in docs
               for region in doc["disasm"].values() for item in region["content"]]
    # Without -z the text leaves out all-zero lines, and with them their labels.
    shown = []
    for n, item in enumerate(content):
        if item["type"] == "symbol":
            following = next((later for later in content[n + 1:] if later["type"] == "insn"), None)
            item = dict(item, next=following)
        insn = item if item["type"] == "insn" else item["next"]
        if zeroes or insn is None or insn["raw"].strip("0 "):
            shown.append(item)
    count, pos = 0, 0

    def take():
        nonlocal pos
        check(pos < len(lines), "text listing ends early")
        pos += 1
        return lines[pos - 1]

    pending_labels = []
    for item in shown:
        if item["type"] == "symbol":
            line = take()
            check(line == " " + item["name"], f"label {line!r} against {item['name']!r}")
            pending_labels.append(item)
            continue
        location = item["location"]
        if line_numbers and location is not None:
            filename, function, number = location
            check(take() == f"{function}()", f"function line against {function!r}")
            line = take()
            check(line.startswith(filename + ":") and is_int(number)
                  and int(line[len(filename) + 1:]) == number,
                  f"line {line!r} against {location!r}")
            count += 1
        line = take()
        address, _, rest = line.partition(" ")
        same_address(address, item["address"], ctx["widths"])
        check(item["address_width"] in ctx["widths"],
              f"JSON address width {item['address_width']!r}")
        rest = rest.strip()
        check(rest.startswith(item["raw"]) and rest.endswith(item["disasm"]),
              f"line {line!r} against {item['raw']!r} {item['disasm']!r}")
        # A label stands at the address of the line it heads.
        for label in pending_labels:
            same_address(address, label["address"], ctx["widths"])
        count += 2 + len(pending_labels)
        pending_labels = []
    check(pos == len(lines), f"text line {lines[pos:pos + 1]} has no JSON twin")
    return count


# ---- driver ----------------------------------------------------------------

def run(sextant, args, cwd):
    result = subprocess.run([sextant] + args, cwd=cwd, capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode("latin-1")


def compare_file(sextant, path, totals):
    """Runs every command on one file; returns the mismatches found."""
    cwd, name = os.path.dirname(path), os.path.basename(path)
    ctx, problems = {}, []
    for command, args in COMMANDS:
        status_text, text = run(sextant, args + [name], cwd)
        status_json, out = run(sextant, ["--json"] + args + [name], cwd)
        label = f"{path}: {' '.join(args)}"
        # Damaged files stop a command; so does a missing region bound, which
        # only the text summary needs.  Nothing to compare then.
        if status_text != 0 or status_json != 0:
            continue
        try:
            docs = documents(out)
            if command == "arch":
                totals[command] += compare_arch(text, docs, ctx)
            elif "widths" not in ctx:
                continue
            elif command == "symlist":
                if args == ["symlist"]:
                    ctx["symlist"] = docs
                totals[command] += compare_symlist(text, docs, ctx)
            elif command == "memusage" and "symlist" in ctx:
                totals[command] += compare_memusage(text, docs, ctx)
            elif command == "datadump":
                totals[command] += compare_datadump(text, docs, ctx)
            elif command == "disasm":
                totals[command] += compare_disasm(text, docs, ctx, "-z" in args, "-l" in args)
        except (Mismatch, ValueError, KeyError, TypeError, IndexError) as error:
            problems.append(f"{label}: {type(error).__name__}: {error}")
    return problems


def case_fixtures(case_path, elfgen, workdir):
    """Builds the ELF descriptions of one end-to-end case; returns their paths."""
    with open(case_path, encoding="utf-8") as f:
        text = f.read()
    blocks = re.split(r"^--- ", text, flags=re.M)[1:]
    built = []
    for block in blocks:
        header, _, body = block.partition("\n")
        kind, _, arg = header.partition(" ")
        if kind not in ("elf", "text"):
            continue
        target = os.path.join(workdir, arg)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if kind == "text":
            with open(target, "w", encoding="utf-8") as f:
                f.write(body)
            continue
        with open(target + ".yaml", "w", encoding="utf-8") as f:
            f.write(body)
        result = subprocess.run([elfgen, target + ".yaml", target], capture_output=True)
        if result.returncode == 0:
            built.append(target)
    return built


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    sextant, elfgen, cases_dir, fixtures_dir = (os.path.abspath(a) for a in argv[1:5])
    extra = [os.path.abspath(a) for a in argv[5:]]
    totals = {command: 0 for command, _ in COMMANDS}
    problems, files = [], []
    with tempfile.TemporaryDirectory(prefix="sextant-json-numbers-") as tmp:
        for root, _, names in sorted(os.walk(cases_dir)):
            for name in sorted(n for n in names if n.endswith(".case")):
                workdir = os.path.join(tmp, os.path.relpath(os.path.join(root, name), cases_dir))
                os.makedirs(workdir)
                files += case_fixtures(os.path.join(root, name), elfgen, workdir)
        for name in sorted(n for n in os.listdir(fixtures_dir) if n.endswith(".yaml")):
            target = os.path.join(tmp, name[:-len(".yaml")] + ".elf")
            subprocess.run([elfgen, os.path.join(fixtures_dir, name), target], check=True)
            files.append(target)
        files += extra
        for path in files:
            problems += compare_file(sextant, path, totals)
        for problem in problems:
            print(problem.replace(tmp + "/", ""))
    print(f"{len(files)} files, numbers compared: "
          + ", ".join(f"{command} {n}" for command, n in totals.items()))
    # Every command must have met numbers to compare, or the test proves nothing.
    empty = [command for command, n in totals.items() if n == 0]
    if empty:
        print("no numbers compared for: " + ", ".join(empty))
    return 1 if problems or empty else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
