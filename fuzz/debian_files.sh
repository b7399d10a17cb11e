#!/usr/bin/env bash
# Runs sextant with every command over the ELF files and archives a Debian
# machine has under /usr/lib and /usr/bin (none of them is a DSP file):
#   fuzz/debian_files.sh SEXTANT [SECONDS]
# An ELF file must end with "Error: problem with file." and status 1, with
# nothing on stdout; an archive must print its "In archive" line and an error
# line for its members, and end with status 1 (an empty archive: its line only,
# status 0).  No run may end by a signal or
# take more than 20 s.  Files are taken in a fixed order that mixes the
# directories until SECONDS (default 120) have passed; the count is printed.
set -uo pipefail
sextant=$1
budget=${2:-120}
jobs=${JOBS:-2}
report=$(mktemp -d)
trap 'rm -rf "$report"' EXIT

# "E path" or "A path" (ELF file or ar archive), regular files only, ordered
# by a hash of the path so that any prefix of the list spans the directories.
perl -e '
  use File::Find;
  my @files;
  find({ no_chdir => 1, wanted => sub {
    return if -l $_ || ! -f _ || -s _ < 8;
    open(my $fh, "<:raw", $_) or return;
    my $magic = "";
    read($fh, $magic, 8);
    close $fh;
    push @files, "E $_" if substr($magic, 0, 4) eq "\x7fELF";
    push @files, "A $_" if $magic eq "!<arch>\n";
  }}, "/usr/lib", "/usr/bin");
  sub key { my $h = 0; $h = ($h * 31 + ord($_)) % 1000003 for split //, $_[0]; $h }
  print "$_\0" for sort { key($a) <=> key($b) or $a cmp $b } @files;
' >"$report/files"
total=$(tr -cd '\0' <"$report/files" | wc -c)

# Checks a batch of entries; exits 255 (which stops xargs) past the deadline.
check_batch() {
  local entry kind file status problem out err line
  out="$REPORT/out.$BASHPID"
  err="$REPORT/err.$BASHPID"
  for entry in "$@"; do
    [ "$EPOCHSECONDS" -lt "$DEADLINE" ] || exit 255
    kind=${entry%% *}
    file=${entry#? }
    timeout 20 "$SEXTANT" arch versions symlist -l memusage -f datadump -a disasm -l -S \
      "$file" >"$out" 2>"$err" </dev/null
    status=$?
    local -a stdout_lines stderr_lines
    mapfile -t stdout_lines <"$out"
    mapfile -t stderr_lines <"$err"
    problem=""
    if [ "$status" -eq 124 ]; then
      problem="took more than 20 s"
    elif [ "$kind" = A ] && [ "$status" -eq 0 ] && ((${#stdout_lines[@]} == 1)) &&
         ((${#stderr_lines[@]} == 0)); then
      : # an archive without members (glibc's stubs): nothing to report
    elif [ "$status" -ne 1 ]; then
      problem="status $status"
    elif [ "$kind" = A ]; then
      [[ "${stdout_lines[0]:-}" == "In archive "* ]] || problem="no archive line"
      local found=0
      for line in "${stderr_lines[@]}"; do [ "$line" = "Error: problem with file." ] && found=1; done
      ((found)) || problem="no error line"
    else
      ((${#stdout_lines[@]} == 0)) || problem="output on stdout"
      [ "${stderr_lines[-1]:-}" = "Error: problem with file." ] || problem="last error line"
    fi
    if [ -n "$problem" ]; then
      printf '%s: %s\n' "$file" "$problem" >>"$REPORT/failures"
      head -c 2000 "$err" >>"$REPORT/failures"
    fi
    echo "$file" >>"$REPORT/checked"
  done
}
export -f check_batch
export SEXTANT=$sextant REPORT=$report DEADLINE=$((EPOCHSECONDS + budget))
: >"$report/checked"
xargs -0 -P "$jobs" -n 25 bash -c 'check_batch "$@"' _ <"$report/files" 2>/dev/null

checked=$(wc -l <"$report/checked")
echo "checked $checked of $total ELF files and archives under /usr/lib and /usr/bin"
if [ -s "$report/failures" ]; then
  cat "$report/failures"
  exit 1
fi
[ "$checked" -gt 0 ] || { echo "no file checked"; exit 1; }
