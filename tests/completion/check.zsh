# The zsh completion functions, called as zsh calls them: a `zsh -f -i` on
# a pseudo-terminal loads them with compinit, a line is typed with a TAB
# after it, and every match zsh's completion system adds is recorded (a
# wrapper around the compadd builtin prints it).
# Usage: zsh -f check.zsh ZSH_COMPLETION_DIR SEXTANT SEXTANT_DIFF SEXTANT_REPORT SEXTANT_HISTORY SEXTANT_STACK
emulate -L zsh
zmodload zsh/zpty || { print "FAIL: no zsh/zpty module"; exit 1 }
export LC_ALL=C
dir=${1:A} sextant=$2 diff=$3 report=$4 hist=$5 stack=$6
integer failed=0
fail() { print -r -- "FAIL: $*"; failed=1 }

for f in sextant sextant-diff sextant-report sextant-history sextant-stack; do
  [[ -r $dir/_$f ]] || fail "no $dir/_$f"
  head -1 $dir/_$f | grep -qx "#compdef $f" || fail "_$f does not start with #compdef $f"
done

scratch=$(mktemp -d)
trap 'rm -rf $scratch' EXIT
cd $scratch || exit 1
touch demo.elf budget.yaml
mkdir srcdir

# One interactive zsh on a pseudo-terminal for every completion: compinit
# loads the functions from the directory given, a wrapper around the
# compadd builtin prints each match added, and ^X (after the TAB) prints an
# end mark and clears the line for the next one.
zpty c zsh -f -i
zpty -w c "fpath=(${(q)dir} \$fpath); autoload -U compinit; compinit -u -D; cd ${(q)scratch}"
zpty -w c 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a hits; builtin compadd -A hits "$@"; local h; for h in $hits; do print -r -- "<H""IT>$h</H""IT>"; done }'
zpty -w c "finish() { print -r -- '<E''ND>'; BUFFER=; zle reset-prompt }; zle -N finish; bindkey '^X' finish; bindkey '^I' complete-word"

# complete WORD...: the sorted matches offered for the last word, one line.
complete_words() {
  local line=${(j: :)${(q-)@[1,-2]}}" "${(q-)@[-1]}
  [[ -z ${@[-1]} ]] && line=${(j: :)${(q-)@[1,-2]}}" "
  zpty -n -w c "$line"$'\t'
  zpty -n -w c $'\C-x'
  local out= chunk
  while zpty -r c chunk; do
    out+=$chunk
    [[ $out == *'<END>'* ]] && break
  done
  local -a hits=(${(M)${(s:<HIT>:)out}:#*</HIT>*})
  hits=(${(ou)hits%%</HIT>*})
  print -r -- ${(j: :)hits}
}

expect() { # expect "WANTED" WORD...
  local want=$1 got
  shift
  got=$(complete_words "$@")
  [[ $got == $want ]] || fail "${(j: :)@}: got '$got', want '$want'"
}

# A directory's completion goes through _path_files, which hands every file
# to compadd and lets it keep the directories: only that srcdir is offered
# can be seen from here.
expect_offers() { # expect_offers MATCH WORD...
  local want=$1 got
  shift
  got=$(complete_words "$@")
  [[ " $got " == *" $want "* ]] || fail "${(j: :)@}: got '$got', want '$want' among them"
}

expect "arch" sextant ar
expect "datadump demo.elf disasm" sextant d
expect "--start-address --stop-address" sextant disasm --st
expect "--source-prefix-map --split-by-file -M -f" sextant memusage -
expect "--debug --debug-file" sextant --de
expect "--datadump --disasm" sextant help --d
expect "" sextant disasm --elide-min ""
expect "demo.elf" sextant --file de
expect "demo.elf" sextant arch versions de
expect_offers srcdir sextant disasm -S --source-dir ""
expect "" sextant disasm -S --source-prefix-map ""
# -f is memusage's own switch there, not the global --file.
expect "memusage" sextant memusage -f mem

# Each command's long options are what its help topic lists.
local -a cmds
cmds=(${(f)"$($sextant help | sed -n '/^commands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')"})
(( $#cmds > 5 )) || fail "only ${#cmds} commands in sextant's help"
for cmd in $cmds; do
  [[ $cmd == help ]] && continue
  want=$($sextant help --$cmd | awk -F'\t' '/^\t--/ { split($2, f, "  "); print f[1] }' | sort |
    tr '\n' ' ' | sed 's/ $//')
  expect "$want" sextant arch $cmd --
done

expect "--budget" sextant-diff --b
expect "json markdown text" sextant-diff --format ""
expect "" sextant-diff --top ""
expect "budget.yaml" sextant-diff --budget bu
expect "budget.yaml" sextant-diff --budget budget.yaml --junit bu
expect "demo.elf" sextant-diff --json de
expect_offers srcdir sextant-report --disasm --source-dir ""
expect "demo.elf" sextant-report -o de

# The companions offer what their --help lists.
for prog in $diff $report $stack; do
  name=${prog:t}
  want=$($prog --help | grep -oE -- '^  (-[a-z], )?( {0,4}--?[a-z-]+)' | grep -oE -- '--?[a-z-]+' | sort |
    tr '\n' ' ' | sed 's/ $//')
  expect "$want" $name -
done

# sextant-history: a command first, then the options its usage names.
expect "trend" sextant-history tr
expect "--db" sextant-history record --d
expect "" sextant-history trend --last ""
want=$($hist --help | sed -n '/^Usage/,/^$/p' | grep -oE -- '--[a-z][a-z-]*' | sort -u | tr '\n' ' ' |
  sed 's/ $//')
got=$(complete_words sextant-history trend -- | tr ' ' '\n' | grep -vxE -- '--(help|version)' |
  tr '\n' ' ' | sed 's/ $//')
[[ $got == $want ]] || fail "sextant-history options: got '$got', want '$want'"

zpty -d c
(( failed )) || print "zsh completions as expected"
exit $failed
