#!/usr/bin/env bash
# The manual pages render without a warning in groff and mandoc, and the
# options each program's help lists are all on its page.
# Usage: check.sh MAN_DIR SEXTANT SEXTANT_DIFF SEXTANT_REPORT SEXTANT_HISTORY [SEXTANT_STACK]
set -u
export LC_ALL=C
man_dir=$1 sextant=$2 diff=$3 report=$4 history=$5 stack=${6:-}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

pages=("$man_dir"/*.[15])
want=$([ -n "$stack" ] && echo 7 || echo 6)
[ ${#pages[@]} -eq "$want" ] || fail "expected $want pages, found ${#pages[@]}: ${pages[*]}"
for page in "${pages[@]}"; do
  out=$(groff -ww -man -z "$page" 2>&1) && [ -z "$out" ] || fail "groff on $page: $out"
  out=$(mandoc -T lint -W warning "$page" 2>&1) && [ -z "$out" ] || fail "mandoc on $page: $out"
done

# Rendered as plain text, hyphens and all, to compare with the help.
render() { groff -man -rLL=200n -T ascii -P -cbou "$man_dir/$1" 2>/dev/null; }

# sextant: every option of every command's help topic, "-x, --name".
sextant_page=$(render sextant.1)
commands=$("$sextant" help | sed -n '/^commands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || fail "no commands in sextant's help"
for cmd in global $commands; do
  grep -qE "^       $cmd( |$)" <<<"$sextant_page" || [ "$cmd" = global ] ||
    fail "command $cmd is not on sextant(1)"
  while read -r long short; do
    grep -qE -- "^ +$short( [A-Z=]+)?, $long( [A-Z=]+)?\$" <<<"$sextant_page" ||
      fail "sextant $cmd: $short, $long is not on sextant(1)"
  done < <("$sextant" help "--$cmd" | awk -F'\t' '/^\t--/ { split($2, f, "  "); print f[1], f[2] }')
done
# The global options that the general help leaves out are there too.
for opt in "-f FILE, --file FILE" "-d, --debug" "-D FILE, --debug-file FILE"; do
  grep -qF -- "$opt" <<<"$sextant_page" || fail "sextant: $opt is not on sextant(1)"
done

# The companions: each option their --help lists.
for prog in "$diff" "$report" ${stack:+"$stack"}; do
  name=$(basename "$prog")
  page=$(render "$name.1")
  opts=$("$prog" --help | grep -oE -- '^  (-[a-z], )?( {0,4}--?[a-z-]+)' | grep -oE -- '--?[a-z-]+')
  [ -n "$opts" ] || fail "no options in $name --help"
  for opt in $opts; do
    grep -qE -- "(^|[ ,])$opt([ ,]|\$)" <<<"$page" || fail "$name: $opt is not on $name(1)"
  done
done

# sextant-history: every option its usage names.
page=$(render sextant-history.1)
opts=$("$history" --help | sed -n '/^Usage/,/^$/p' | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$opts" ] || fail "no options in sextant-history --help"
for opt in $opts; do
  grep -qE -- "(^|[ ,\[])$opt([] ,]|\$)" <<<"$page" || fail "sextant-history: $opt is not on sextant-history(1)"
done

[ $failed -eq 0 ] && echo "pages render cleanly and list every option"
exit $failed
