#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch directory and runs the
# unpacked programs on the demo images.
# Usage: check.sh BUILD_DIR EXAMPLES_DIR SEXTANT
set -u
build=$1 examples=$2 sextant=$3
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
for f in bin/sextant bin/sextant-diff bin/sextant-report bin/sextant-elfgen \
         share/man/man1/sextant.1 share/man/man1/sextant-diff.1 share/man/man1/sextant-report.1 \
         share/man/man1/sextant-elfgen.1 share/man/man5/sextant-budget.5 \
         share/bash-completion/completions/sextant share/bash-completion/completions/sextant-diff \
         share/bash-completion/completions/sextant-report \
         share/sextant/schema/sextant.schema.json share/sextant/schema/sextant-diff.schema.json; do
  grep -qx "./usr/$f" <<<"$contents" || fail "package lacks /usr/$f"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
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
