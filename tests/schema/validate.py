#!/usr/bin/python3
"""Every JSON document the programs write matches its schema.

1. The expected standard output of each end-to-end run that asks for JSON
   (`sextant --json`/`-j`, `sextant-diff --json`); the end-to-end tests hold
   those blocks equal to what the programs print.
2. Every other run of the cases that succeeds, replayed on the case's
   fixtures (built with sextant-elfgen) with `--json` put after the program
   name: the same inputs and options, as JSON.
3. The demo images: every command at once, source lines, a broken budget.

The validator is python3-jsonschema (draft 2020-12).  `sextant --json` may
print more than the document: `In archive FILE:` before the members of an
archive, and with two or more commands a banner per command (a ruler of 72
'=', the name, the ruler).  Those lines are skipped; anything else that is
not JSON fails the test.

Usage: validate.py SCHEMA_DIR CASES_DIR SEXTANT SEXTANT_DIFF ELFGEN EXAMPLES_DIR [SEXTANT_STACK]
"""

import json
import pathlib
import subprocess
import sys
import tempfile

import jsonschema

RULER = "=" * 72
# Runs whose output is no report: help and version texts.
NOT_REPORTS = {"help", "--help", "-h", "--version", "-v"}


def blocks(path):
    """[kind, argument, body] of each block of a case file."""
    out, current = [], None
    for line in path.read_text().split("\n")[:-1]:
        if line.startswith("--- "):
            words = line[4:].split()
            current = [words[0], words[1] if len(words) > 1 else "", ""]
            out.append(current)
        elif current:
            current[2] += line + "\n"
    return out


def runs(case_blocks):
    """(argv, expected stdout, expected status) of each run."""
    result = []
    for kind, arg, body in case_blocks:
        if kind == "run":
            result.append([body.split(), "", 0])
        elif kind == "stdout" and result:
            result[-1][1] = body[:-1] if arg == "nonl" else body
        elif kind == "status" and result:
            result[-1][2] = int(body)
    return result


def documents(text):
    """The JSON documents in a run's output, past archive headers and banners."""
    decoder = json.JSONDecoder()
    docs, pos = [], 0
    while True:
        while pos < len(text) and text[pos].isspace():
            pos += 1
        if pos == len(text):
            return docs
        if text.startswith("In archive ", pos):
            pos = text.index("\n", pos) + 1
        elif text.startswith(RULER + "\n", pos):
            end = text.find("\n" + RULER + "\n", pos + len(RULER))
            if end < 0:
                raise ValueError(f"unclosed banner at offset {pos}")
            pos = end + len(RULER) + 2
        else:
            doc, pos = decoder.raw_decode(text, pos)
            docs.append(doc)


def program(argv):
    return pathlib.Path(argv[0]).name if argv else ""


def asks_json(argv):
    name = program(argv)
    return (name == "sextant" and ("--json" in argv or "-j" in argv)) or \
           (name in ("sextant-diff", "sextant-stack") and "--json" in argv)


def main():
    schema_dir, cases_dir, sextant, sextant_diff, elfgen, examples = sys.argv[1:7]
    binaries = {"sextant": sextant, "sextant-diff": sextant_diff}
    if len(sys.argv) > 7:
        binaries["sextant-stack"] = sys.argv[7]
    validators = {}
    for name in binaries:
        schema = json.loads((pathlib.Path(schema_dir) / f"{name}.schema.json").read_text())
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[name] = jsonschema.Draft202012Validator(schema)

    failures = []
    counted = {name: 0 for name in binaries}

    def check(where, name, text):
        try:
            docs = documents(text)
        except ValueError as e:
            failures.append(f"{where}: not JSON: {e}")
            return
        for doc in docs:
            for error in validators[name].iter_errors(doc):
                path = "/".join(str(p) for p in error.absolute_path)
                failures.append(f"{where}: at /{path}: {error.message}")
            counted[name] += 1

    def run(name, args, cwd):
        return subprocess.run([binaries[name], *args], capture_output=True, text=True, cwd=cwd)

    for path in sorted(pathlib.Path(cases_dir).rglob("*.case")):
        case_blocks = blocks(path)
        replays = []
        for argv, stdout, status in runs(case_blocks):
            name = program(argv)
            if name not in binaries:
                continue
            where = f"{path.relative_to(cases_dir)}: {' '.join(argv)}"
            if asks_json(argv):
                check(where, name, stdout)
            elif status in (0, 2) and not NOT_REPORTS & set(argv):
                # An explicit --format names the output; --json put in front
                # of it would not be the last word.
                args = argv[1:]
                if "--format" in args:
                    i = args.index("--format")
                    args = args[:i] + args[i + 2:]
                replays.append((where, name, ["--json", *args]))
        if not replays:
            continue
        with tempfile.TemporaryDirectory() as tmp:
            for kind, arg, body in case_blocks:
                if kind in ("text", "elf"):
                    (pathlib.Path(tmp) / arg).parent.mkdir(parents=True, exist_ok=True)
                if kind == "text":
                    (pathlib.Path(tmp) / arg).write_text(body)
                elif kind == "elf":
                    built = subprocess.run([elfgen, "-", arg], input=body, text=True, cwd=tmp,
                                           capture_output=True)
                    if built.returncode != 0:
                        failures.append(f"{path}: {arg}: {built.stderr}")
            # A replay may be refused (a command named twice cannot be one
            # member); what it prints must still be valid.
            for where, name, args in replays:
                check(where + " (as JSON)", name, run(name, args, tmp).stdout)

    ex = pathlib.Path(examples)
    demo = [
        ("sextant", ["--json", "arch", "versions", "symlist", "-l", "memusage", "-f", "datadump",
                     "-c", "disasm", "-S", "-l", str(ex / "demo.elf")], 0),
        ("sextant", ["--json", "symlist", "-b", str(ex / "demo-new.elf")], 0),
        ("sextant-diff", ["--json", "--budget", str(ex / "budget.yaml"), str(ex / "demo.elf"),
                          str(ex / "demo-new.elf")], 2),
        ("sextant-diff", ["--json", "--budget", str(ex / "budget.yaml"),
                          str(ex / "demo-new.elf")], 2),
    ]
    for name, args, status in demo:
        # From the top of the tree, where the images' DWARF finds the sources.
        done = run(name, args, ex.parent)
        where = f"{name} {' '.join(args)}"
        if done.returncode != status:
            failures.append(f"{where}: status {done.returncode}, expected {status}: {done.stderr}")
        if name == "sextant-diff" and not done.stdout.startswith("{"):
            failures.append(f"{where}: output does not start with the document")
        check(where, name, done.stdout)

    for f in failures:
        print(f)
    print(f"{counted['sextant']} sextant and {counted['sextant-diff']} sextant-diff documents checked")
    if "sextant-stack" in binaries:
        print(f"{counted['sextant-stack']} sextant-stack documents checked")
    if not all(counted.values()):
        failures.append("no documents found")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
