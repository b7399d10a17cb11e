#!/usr/bin/python3
"""Every JSON document the programs write matches its schema.

Reads every end-to-end case and validates the expected standard output of
each run that asks for JSON (`sextant --json`/`-j`, `sextant-diff --json`);
the end-to-end tests hold those blocks equal to what the programs print.
Then runs the real programs on the demo images for documents with every
member at once, source lines, and a broken budget.  The validator is
python3-jsonschema (draft 2020-12).

`sextant --json` may print more than the document: `In archive FILE:` before
the members of an archive, and with two or more commands a banner per
command (a ruler of 72 '=', the name, the ruler).  Those lines are skipped;
anything else that is not JSON fails the test.

Usage: validate.py SCHEMA_DIR CASES_DIR SEXTANT SEXTANT_DIFF EXAMPLES_DIR
"""

import json
import pathlib
import subprocess
import sys

import jsonschema

RULER = "=" * 72


def cases(cases_dir):
    """(case path, argv words, expected stdout) for every run of every case."""
    for path in sorted(pathlib.Path(cases_dir).rglob("*.case")):
        blocks, current = [], None
        for line in path.read_text().split("\n")[:-1]:
            if line.startswith("--- "):
                words = line[4:].split()
                current = [words[0], words[1] if len(words) > 1 else "", []]
                blocks.append(current)
            elif current:
                current[2].append(line + "\n")
        argv = None
        for kind, arg, body in blocks:
            if kind == "run":
                if argv is not None:
                    yield path, argv, ""
                argv = "".join(body).split()
            elif kind == "stdout" and argv is not None:
                text = "".join(body)
                yield path, argv, text[:-1] if arg == "nonl" else text
                argv = None
        if argv is not None:
            yield path, argv, ""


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
    name = pathlib.Path(argv[0]).name
    if name == "sextant" and ("--json" in argv or "-j" in argv):
        return "sextant"
    if name == "sextant-diff" and "--json" in argv:
        return "sextant-diff"
    return None


def main():
    schema_dir, cases_dir, sextant, sextant_diff, examples = sys.argv[1:6]
    validators = {}
    for name in ("sextant", "sextant-diff"):
        schema = json.loads((pathlib.Path(schema_dir) / f"{name}.schema.json").read_text())
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[name] = jsonschema.Draft202012Validator(schema)

    failures, counted = [], {"sextant": 0, "sextant-diff": 0}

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

    for path, argv, stdout in cases(cases_dir):
        name = program(argv)
        if name:
            check(f"{path.name}: {' '.join(argv)}", name, stdout)

    ex = pathlib.Path(examples)
    live = [
        (["sextant", sextant, "--json", "arch", "versions", "symlist", "-l", "memusage", "-f",
          "datadump", "-c", "disasm", "-S", "-l", str(ex / "demo.elf")], 0),
        (["sextant", sextant, "--json", "symlist", "-b", str(ex / "demo-new.elf")], 0),
        (["sextant-diff", sextant_diff, "--json", "--budget", str(ex / "budget.yaml"),
          str(ex / "demo.elf"), str(ex / "demo-new.elf")], 2),
        (["sextant-diff", sextant_diff, "--json", "--budget", str(ex / "budget.yaml"),
          str(ex / "demo-new.elf")], None),
    ]
    for cmd, status in live:
        name, exe, args = cmd[0], cmd[1], cmd[2:]
        run = subprocess.run([exe, *args], capture_output=True, text=True, cwd=examples)
        where = f"{name} {' '.join(args)}"
        if status is not None and run.returncode != status:
            failures.append(f"{where}: status {run.returncode}, expected {status}: {run.stderr}")
        if name == "sextant-diff" and not run.stdout.startswith("{"):
            failures.append(f"{where}: output does not start with the document")
        check(where, name, run.stdout)

    for f in failures:
        print(f)
    print(f"{counted['sextant']} sextant and {counted['sextant-diff']} sextant-diff documents checked")
    if not counted["sextant"] or not counted["sextant-diff"]:
        failures.append("no documents found")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
