#!/usr/bin/env bash
# Builds the Debian package, has lintian check it, unpacks it into a scratch
# directory and runs the unpacked programs on the demo images.
# Usage: check.sh BUILD_DIR EXAMPLES_DIR SEXTANT PROGRAM...
set -u
build=$1 examples=$2 sextant=$3
shift 3
programs=("$@")
failed=0
fail() { echo "FAIL: $*"; failed=1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) ||
  { cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$scratch"/sextant_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no package in $scratch"; ls "$scratch"; exit 1; }
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = sextant ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6 (>=' <<<"$depends" || fail "Depends from shlibdeps lacks libc6: '$depends'"
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
[ ${#programs[@]} -ge 4 ] || fail "only ${#programs[@]} programs named: ${programs[*]}"
# Each program with its page (compressed) and its bash and zsh completion.
expected=(bin/sextant-elfgen share/man/man1/sextant-elfgen.1.gz share/man/man5/sextant-budget.5.gz
          share/sextant/schema/sextant.schema.json share/sextant/schema/sextant-diff.schema.json
          share/doc/sextant/copyright share/doc/sextant/changelog.Debian.gz)
for p in "${programs[@]}"; do
  expected+=("bin/$p" "share/man/man1/$p.1.gz" "share/bash-completion/completions/$p"
             "share/zsh/vendor-completions/_$p")
done
for f in "${expected[@]}"; do
  grep -qx "./usr/$f" <<<"$contents" || fail "package lacks /usr/$f"
done
grep -E '^\./usr/share/man/.*[^z]$' <<<"$contents" | grep -v '/$' && fail "manual pages not compressed"

# Debian's own checks: no error and no warning, but for the tags the tree
# overrides with a reason (packaging/lintian-overrides).
lint=$(lintian --fail-on error,warning --display-level '>=warning' "$deb" 2>&1)
status=$?
[ $status -eq 0 ] || { echo "$lint"; fail "lintian: status $status"; }

root=$scratch/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
for page in "$root"/usr/share/man/man*/*.gz; do
  gzip -t "$page" || fail "$page: not gzip"
done
# The copyright file is machine-readable: its header and a license for
# every Files paragraph.
copyright=$root/usr/share/doc/sextant/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright: no Format header"
zcat "$root/usr/share/doc/sextant/changelog.Debian.gz" | head -1 |
  grep -qF "sextant ($(dpkg-deb -f "$deb" Version))" || fail "changelog: not the package's version"
version=$("$root/usr/bin/sextant" --version) || fail "unpacked sextant --version failed"
[[ $version == "sextant "?* ]] && [ "$version" = "$("$sextant" --version)" ] ||
  fail "unpacked sextant --version printed '$version'"

# The demo, from the unpacked tree, prints what the built program prints.
cd "$examples" || exit 1
got=$("$root/usr/bin/sextant" arch versions demo.elf) || fail "unpacked demo failed"
want=$("$sextant" arch versions demo.elf)
[ -n "$got" ] && [ "$got" = "$want" ] || fail "unpacked demo printed '$got', the build '$want'"
"$root/usr/bin/sextant-diff" --budget budget.yaml demo.elf demo-new.elf >/dev/null
[ $? -eq 2 ] || fail "unpacked sextant-diff: the demo budget is broken on purpose (status 2)"

[ $failed -eq 0 ] && echo "package $(basename "$deb") unpacks and runs"
exit $failed
