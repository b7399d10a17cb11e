#!/usr/bin/python3
"""The demo images' DWARF names the C sources shipped in examples/src, at
the lines where each name is declared, so that `disasm -S` shows them when
run from the top of the tree (as scripts/demo and README do).

Copied elsewhere, the tree's sources are found again through a prefix map
or a source directory, by `sextant disasm -S` and by `sextant-report
--disasm`.

Usage (from the top of the tree): sources.py SEXTANT SEXTANT_REPORT
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)


def source_lines(path):
    p = pathlib.Path(path)
    check(p.is_file(), f"{path}: named by the DWARF but not in the tree")
    return p.read_text().split("\n") if p.is_file() else []


def main():
    sextant = os.path.abspath(sys.argv[1])
    report = os.path.abspath(sys.argv[2])
    for image in ("examples/demo.elf", "examples/demo-new.elf"):
        run = lambda *args: subprocess.run([sextant, *args, image], capture_output=True,
                                           text=True, check=True).stdout
        # Each variable's location: the line that declares it.
        variables = 0
        for line in run("symlist", "-l").split("\n"):
            m = re.fullmatch(r"0x[0-9A-F]+\t\$_?(\w+) @ (\S+)\[(\w*)\]:(\d+)", line)
            if m and not m.group(3):
                name, path, number = m.group(1), m.group(2), int(m.group(4))
                text = source_lines(path)
                check(number <= len(text) and re.search(rf"\b{name}\b", text[number - 1]),
                      f"{image}: {name} at {path}:{number}, which reads "
                      f"{text[number - 1] if number <= len(text) else 'nothing'!r}")
                variables += 1
        check(variables == 4, f"{image}: {variables} variables with a location, expected 4")

        # disasm -S: before each function's first instruction, its source up
        # to its opening line; every shown line is a line of a shipped file.
        shipped = set(source_lines("examples/src/main.c") + source_lines("examples/src/mix.c"))
        listing = run("disasm", "-S")
        for function in ("main", "audio_process", "mix_brevo"):
            label = f" <${'' if function == 'main' else '_'}{function}>\n"
            check(label in listing, f"{image}: no label {label.strip()}")
            if label not in listing:
                continue
            before = listing.split(label, 1)[1].split("\n0x", 1)[0]
            check(re.search(rf"\b{function}\(", before),
                  f"{image}: no source line declaring {function} before its code: {before!r}")
        shown = [l for l in listing.split("\n")
                 if l and not re.match(r"(0x[0-9A-F]+\s|-{72}|Region: | <)", l)]
        check(len(shown) > 20, f"{image}: only {len(shown)} source lines shown")
        for l in shown:
            check(l in shipped, f"{image}: shown line {l!r} is in no shipped source")

        # The demo tree copied elsewhere and listed from a third directory:
        # nothing is found as the DWARF names it (examples/src/...); the
        # same listing with a prefix map to the copy, or the copy as a source
        # directory (copy/src/x.c holds the tail src/x.c).
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, "copied", "demo")
            shutil.copytree("examples", copy)
            moved = os.path.join(copy, os.path.basename(image))
            away = lambda *args: subprocess.run([sextant, *args, moved], capture_output=True,
                                                text=True, check=True, cwd=tmp)
            check(away("disasm", "-S").stdout == run("disasm"),
                  f"{image}: source lines shown from a copy no option points at")
            for option, found in ((["--source-prefix-map", f"examples={copy}"], True),
                                  (["--source-dir", copy], True),
                                  # copied/ holds no examples/src/x.c, src/x.c nor x.c.
                                  (["--source-dir", os.path.join(tmp, "copied")], False)):
                done = away("disasm", "-S", *option)
                expected = listing if found else run("disasm")
                check(done.stdout == expected, f"{image} copied, {option}: not the listing expected")
                check(done.stderr == "", f"{image} copied, {option}: {done.stderr}")

            # The page's listings hold a line of main.c only where the map
            # says where the copy is.
            line = "static int state[64];"
            check(line in shipped, f"{line} is not a line of the shipped sources")
            for option, found in (([], False), (["--source-prefix-map", f"examples={copy}"], True)):
                page = subprocess.run([report, "--disasm", *option, "-o", "-", moved], capture_output=True,
                                      text=True, cwd=tmp)
                check(page.returncode == 0 and (line in page.stdout) == found,
                      f"sextant-report {option}: status {page.returncode}, {line!r} "
                      f"{'missing' if found else 'shown'}: {page.stderr}")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
