#!/usr/bin/env python3
"""sextant-diff's output for CI, read as CI systems and markdown renderers
read it: the JUnit file parsed by a real XML parser (lxml), validated against
junit.xsd and held to the rules GitLab and Jenkins read (the counts match the
cases, one outcome per case, a message on each); the markdown rendered by
Python-Markdown with its table extension, and its tables read back.

The images are the two builds of tests/e2e/cases/diff/ci_output.case, and
a third that names a symbol with markup and a control character in it.
Every expected figure is worked out by hand from the descriptions (see the
case file's notes and the comments below).

The stack table is read from the two builds of tests/e2e/cases/diff/stack.case
(STACK_CASE), whose notes derive each root's worst case.

Usage: check.py SEXTANT_DIFF SEXTANT_ELFGEN CASE_FILE JUNIT_XSD STACK_CASE
"""
import os
import re
import subprocess
import sys
import tempfile

import markdown
from lxml import etree, html

diff, elfgen, case_file, xsd, stack_case = map(os.path.abspath, sys.argv[1:6])
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args, status):
    p = subprocess.run([diff, *args], capture_output=True)
    check(p.returncode == status, "%s: status %d, want %d: %s" % (" ".join(args), p.returncode, status,
                                                                  p.stderr.decode(errors="replace")))
    return p.stdout.decode("utf-8")


def junit(path):
    """The parsed file, after the schema and the counting rules."""
    doc = etree.parse(path)  # raises on anything that is not well-formed XML
    schema = etree.XMLSchema(etree.parse(xsd))
    check(schema.validate(doc), "%s against junit.xsd: %s" % (path, schema.error_log))
    root = doc.getroot()
    suites = root.findall("testsuite")
    for node in [root] + suites:
        cases = node.findall(".//testcase")
        check(int(node.get("tests")) == len(cases), "%s tests=%s, %d cases" % (node.tag, node.get("tests"), len(cases)))
        for kind, attr in (("failure", "failures"), ("error", "errors")):
            n = len(node.findall(".//testcase/" + kind))
            check(int(node.get(attr)) == n, "%s %s=%s, %d <%s>" % (node.tag, attr, node.get(attr), n, kind))
    for case in root.iter("testcase"):
        outcomes = [c for c in case if c.tag in ("failure", "error", "skipped")]
        check(len(outcomes) <= 1, "%s: %d outcomes" % (case.get("name"), len(outcomes)))
        for o in outcomes:
            check(o.get("message", "").strip() != "", "%s: <%s> without a message" % (case.get("name"), o.tag))
    return {c.get("name"): c for c in root.iter("testcase")}


def outcome(case):
    kinds = [c.tag for c in case if c.tag in ("failure", "error", "skipped")]
    return kinds[0] if kinds else "pass"


def tables(md):
    """The markdown as Python-Markdown renders it: its first paragraph, and
    each table as a list of rows of cell texts (the header first)."""
    page = html.fromstring("<div>" + markdown.markdown(md, extensions=["tables"]) + "</div>")
    first = page[0]
    found = []
    for t in page.iter("table"):
        rows = [[cell.text_content() for cell in tr] for tr in t.iter("tr")]
        widths = {len(r) for r in rows}
        check(len(widths) == 1, "a table with rows of %s cells: %s" % (sorted(widths), rows))
        found.append(rows)
    return first, found


with tempfile.TemporaryDirectory() as tmp:
    text = open(case_file, encoding="utf-8").read()
    blocks = dict(re.findall(r"^--- (?:elf|text) (\S+)\n(.*?)(?=^--- )", text, re.S | re.M))
    for name in ("old.elf", "new.elf"):
        subprocess.run([elfgen, "-", os.path.join(tmp, name)], input=blocks[name].encode(), check=True)
    # old.elf with $_tab renamed: markup, quotes and a control character.
    odd = "$_a|b*<c>&\"q\"\x01"
    hostile = blocks["old.elf"].replace("{name: $_tab,", '{name: "$_a|b*<c>&\\"q\\"\\x01",')
    check(hostile != blocks["old.elf"], "the renaming of $_tab did not apply")
    subprocess.run([elfgen, "-", os.path.join(tmp, "odd.elf")], input=hostile.encode(), check=True)
    with open(os.path.join(tmp, "budget.yaml"), "w") as f:
        f.write(blocks["budget.yaml"])
    with open(os.path.join(tmp, "small.yaml"), "w") as f:
        f.write('symbols:\n  "$_*": { max_size: 4 }\n')
    os.chdir(tmp)

    # The two builds with the case's budget: three of six rules broken
    # (DM max_used 36 > 32, DM max_growth 20 > 16, $_state 16 > 12 words).
    md = run("--format", "markdown", "--budget", "budget.yaml", "--junit", "rules.xml", "old.elf", "new.elf", status=2)
    cases = junit("rules.xml")
    want = {
        'regions.DM.max_used': "failure", 'regions.DM.min_largest_free': "pass",
        'regions.DM.max_growth': "failure", 'regions.PM.max_used': "pass",
        'regions.PM.min_free': "pass", 'symbols."$_*".max_size': "failure",
    }
    check({n: outcome(c) for n, c in cases.items()} == want,
          "outcomes %s" % {n: outcome(c) for n, c in cases.items()})
    check("$_state: 16 words in DM" in cases['symbols."$_*".max_size'].find("failure").get("message"),
          "the symbol rule's message names $_state")
    first, found = tables(md)
    check(first.tag == "p" and first.text_content().startswith("Budget broken: 3 of the 6 rules"),
          "the verdict comes first: %r" % first.text_content())
    regions, symbols = found
    check(regions == [
        ["region", "unit", "size", "used", "change", "used of size", "free", "largest free"],
        # DM: 16 -> 36 of 256 words: +20 is +125.0% of 16; 36/256 = 14.0625%.
        ["DM", "words", "256", "36", "+20 (+125.0%)", "14.1%", "220", "112"],
        # PM: 16 of 256 octets both times, 6.25% rounded half up.
        ["PM", "octets", "256", "16", "0", "6.3%", "240", "240"]], "region table %s" % regions)
    check([r[0] for r in symbols] == ["symbol", "$_state", "$_buf", "$_tab"], "symbol rows %s" % symbols)
    items = [li.text_content() for li in html.fromstring(markdown.markdown(md)).iter("li")]
    check(len(items) == 3 and items[0].startswith("regions.DM.max_used broken: DM: used 36 words"),
          "broken rules listed: %s" % items)

    # Without OLD: the growth rule cannot be checked.  An <error>, never a
    # pass, while the status stays 0 as the text report's note says.
    md = run("--format", "markdown", "--budget", "budget.yaml", "--junit", "rules.xml", "old.elf", status=0)
    cases = junit("rules.xml")
    check(outcome(cases["regions.DM.max_growth"]) == "error", "growth without OLD is an error case")
    check(sum(outcome(c) == "pass" for c in cases.values()) == 5, "the other five hold")
    first, found = tables(md)
    check(first.text_content().startswith("Budget not checked: 1 of the 6 rules"), first.text_content())
    check(found[0][0] == ["region", "unit", "size", "used", "used of size", "free", "largest free"],
          "no change column without OLD: %s" % found[0][0])

    # A name with markup in it stays one cell and reads back as itself (the
    # control character as U+FFFD); in the XML it is text, not markup.
    # $_tab (8 words at 0x108) renamed: old.elf has $_buf 8 words and the
    # odd symbol 8 words, each over max_size 4.
    md = run("--format", "markdown", "--budget", "small.yaml", "--junit", "rules.xml", "new.elf", "odd.elf",
             status=2)
    cases = junit("rules.xml")
    message = cases['symbols."$_*".max_size'].find("failure").get("message")
    shown = odd.replace("\x01", "\ufffd")
    check(shown + ": 8 words in DM" in message and "$_buf: 8 words in DM" in message, "message %r" % message)
    first, found = tables(md)
    names = [r[0] for r in found[1][1:]]
    check(shown in names, "the odd name in the symbol table: %s" % names)
    check(all(len(r) == 6 for r in found[1]), "symbol rows keep six cells: %s" % found[1])

    # --junit writes the file even when the budget names a region neither
    # build has: that rule is an error, the one beside it holds.
    with open("region.yaml", "w") as f:
        f.write(blocks["region.yaml"])
    run("--budget", "region.yaml", "--junit", "rules.xml", "old.elf", "new.elf", status=1)
    cases = junit("rules.xml")
    check({n: outcome(c) for n, c in cases.items()} == {"regions.DN.max_used": "error", "regions.PM.max_used": "pass"},
          "region.yaml outcomes %s" % {n: outcome(c) for n, c in cases.items()})

    # The stack table: the roots whose worst case changed, old -> new (stack.case's
    # last note: leaf pushes one more, isr pushes 2 before its register call,
    # task2 is gone, idle is new).  Without a change there is no table.
    stack_blocks = dict(re.findall(r"^--- (?:elf|text) (\S+)\n(.*?)(?=^--- )",
                                   open(stack_case, encoding="utf-8").read(), re.S | re.M))
    for name in ("app.elf", "new.elf"):
        subprocess.run([elfgen, "-", "stack-" + name], input=stack_blocks[name].encode(), check=True)
    # A root whose name is markup: idle renamed.
    odd_root = "id|le*<b>"
    hostile = stack_blocks["new.elf"].replace("name: idle", 'name: "%s"' % odd_root)
    check(hostile != stack_blocks["new.elf"], "the renaming of idle did not apply")
    subprocess.run([elfgen, "-", "stack-odd.elf"], input=hostile.encode(), check=True)
    md = run("--format", "markdown", "stack-app.elf", "stack-odd.elf", status=0)
    first, found = tables(md)
    check(len(found) == 3, "region, symbol and stack tables: %d" % len(found))
    check(found[-1] == [["root", "old", "new", "change"],
                        [odd_root, "-", "4", "added"],
                        ["isr", "at least 1", "at least 2", "unknown"],
                        ["task2", "at least 2", "-", "removed"],
                        ["main", "6", "7", "+1"]], "stack table %s" % found[-1:])
    check("<b>" not in markdown.markdown(md, extensions=["tables"]), "the root's name is not markup")
    md = run("--format", "markdown", "stack-app.elf", "stack-app.elf", status=0)
    check(len(tables(md)[1]) == 1 and "Stack" not in md, "no stack table without a change: %r" % md)

for f in failures:
    print("FAIL:", f)
if not failures:
    print("JUnit file and markdown read as CI systems read them")
sys.exit(1 if failures else 0)
