#!/usr/bin/env bash
# The bash completion scripts, sourced into this shell and called as bash
# calls them (COMP_WORDS, COMP_CWORD, then COMPREPLY).
# Usage: check.sh COMPLETION_DIR SEXTANT SEXTANT_DIFF SEXTANT_REPORT SEXTANT_HISTORY
set -u
export LC_ALL=C
dir=$1 sextant=$2 diff=$3 report=$4 history=$5
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for f in sextant sextant-diff sextant-report sextant-history; do
  # shellcheck disable=SC1090
  source "$dir/$f" || fail "sourcing $f"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch demo.elf budget.yaml

# complete FUNCTION WORD... : the sorted completions of the last word.
complete_words() {
  local fn=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$fn"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() { # expect "WANTED" FUNCTION WORD...
  local want=$1 got
  shift
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || fail "${*:2}: got '$got', want '$want'"
}

expect "arch" _sextant sextant ar
expect "datadump demo.elf disasm" _sextant sextant d
expect "--start-address --stop-address" _sextant sextant disasm --st
expect "--source-prefix-map --split-by-file -M -f" _sextant sextant memusage -
expect "--debug --debug-file" _sextant sextant --de
expect "--datadump --disasm" _sextant sextant help --d
expect "" _sextant sextant disasm --elide-min ""
expect "demo.elf" _sextant sextant --file de
expect "demo.elf" _sextant sextant arch versions de
# -f is memusage's own switch there, not the global --file.
expect "memusage" _sextant sextant memusage -f mem

# Each command's long options are what its help topic lists.
commands=$("$sextant" help | sed -n '/^commands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
for cmd in $commands; do
  [ "$cmd" = help ] && continue
  want=$("$sextant" help "--$cmd" | awk -F'\t' '/^\t--/ { split($2, f, "  "); print f[1] }' | sort |
    tr '\n' ' ' | sed 's/ $//')
  expect "$want" _sextant sextant arch "$cmd" --
done

expect "--budget" _sextant_diff sextant-diff --b
expect "" _sextant_diff sextant-diff --top ""
expect "budget.yaml" _sextant_diff sextant-diff --budget bu
expect "demo.elf" _sextant_diff sextant-diff --json de
expect "--branch --budget --disasm --help --history --source-dir --source-prefix-map --stack-annotations --version -h -o" _sextant_report sextant-report --budget x -
expect "demo.elf" _sextant_report sextant-report -o de

# The companions offer what their --help lists.
for prog in "$diff" "$report"; do
  name=$(basename "$prog")
  want=$("$prog" --help | grep -oE -- '^  (-[a-z], )?( {0,4}--?[a-z-]+)' | grep -oE -- '--?[a-z-]+' | sort |
    tr '\n' ' ' | sed 's/ $//')
  expect "$want" "_${name//-/_}" "$name" -
done

# sextant-history: a command first, then the options its usage names.
expect "trend" _sextant_history sextant-history tr
expect "--db" _sextant_history sextant-history record --d
expect "" _sextant_history sextant-history trend --last ""
want=$("$history" --help | sed -n '/^Usage/,/^$/p' | grep -oE -- '--[a-z][a-z-]*' | sort -u | tr '\n' ' ' |
  sed 's/ $//')
got=$(complete_words _sextant_history sextant-history trend -- | tr ' ' '\n' | grep -E '^--' |
  grep -vxE -- '--(help|version)' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$want" ] || fail "sextant-history options: got '$got', want '$want'"

[ $failed -eq 0 ] && echo "completions as expected"
exit $failed
