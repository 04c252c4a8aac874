#!/usr/bin/env bash
# The .zip of a release, unpacked into a folder of the Wine prefix's drive C: its layout
# and versions; its zorble-pack.exe packs the sample without --stub, lists and verifies
# it, and the packed program runs with the status asked for. Its stub is the .deb's.
# Usage: zip_test.sh RELEASE_DIR SOURCE_TOP SAMPLE_APP_DIR
set -euo pipefail
sample_app=$3
. "$(dirname "$0")/release_files.sh"
drive_c=$(mktemp -d "$WINEPREFIX/drive_c/zorble-release.XXXXXX")
trap 'rm -rf "$drive_c"; wine_scratch_cleanup' EXIT

unzip -q "$zip" -d "$drive_c"
root="$drive_c/zorble-onefile-${version}-windows-x64"
for packed_file in bin/zorble-pack.exe share/zorble-onefile/zorble-launcher.exe include/zorble/onefile.h \
                   lib/cmake/ZorbleOnefile/ZorbleOnefileConfig.cmake \
                   lib/cmake/ZorbleOnefile/ZorbleOnefileConfigVersion.cmake README.md LICENSE.txt \
                   docs/README.md docs/packing.md; do
  [ -f "$root/$packed_file" ] || fail "the .zip lacks $packed_file below $(basename "$root")/"
done
grep -q 'Meta Platforms' "$root/LICENSE.txt" && grep -q 'Permission is hereby granted' "$root/LICENSE.txt" &&
  grep -q 'SPDX-License-Identifier: MIT' "$root/LICENSE.txt" ||
  fail "LICENSE.txt does not give the project's MIT licence and zstd's"
cmp -s "$top/README.md" "$root/README.md" || fail "the .zip's README.md is not the tree's"
diff -r "$top/docs" "$root/docs" > /dev/null || fail "the .zip's docs/ is not the tree's"
grep -q "^set(PACKAGE_VERSION \"$version\")" "$root/lib/cmake/ZorbleOnefile/ZorbleOnefileConfigVersion.cmake" ||
  fail "the CMake package's version is not $version"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/zorble-onefile/zorble-launcher.exe > "$work/deb-stub.exe"
cmp -s "$work/deb-stub.exe" "$root/share/zorble-onefile/zorble-launcher.exe" ||
  fail "the .zip and the .deb carry different stubs"

packer=$(winepath -w "$root/bin/zorble-pack.exe")
run_packer() { wine "$packer" "$@" </dev/null | tr -d '\r'; }
[ "$(run_packer --version)" = "zorble-pack $version" ] || fail "zorble-pack.exe --version says '$(run_packer --version)'"

mkdir "$drive_c/out"
packed=$(winepath -w "$drive_c/out/sample.exe")
run_packer pack "$(winepath -w "$sample_app")" --main sample.dll -o "$packed" --quiet
[ -f "$drive_c/out/sample.exe" ] || fail "zorble-pack.exe wrote no sample.exe"
listing=$(run_packer list "$packed")
[ "$(grep '^ *[0-9]' <<<"$listing" | head -n 1 | awk '{print $2}')" = sample.dll ] ||
  fail "list does not show sample.dll first: $listing"
grep -q '^3 entries, ' <<<"$listing" || fail "list does not count 3 entries: $listing"
run_packer verify "$packed" | grep -q ': sound, 3 entries' || fail "verify does not find it sound"

set +e
wine "$packed" --exit 7 > "$work/stdout" 2>&1 </dev/null
status=$?
set -e
[ "$status" -eq 7 ] || { cat "$work/stdout" >&2; fail "the packed sample ended with $status, not 7"; }
grep -q 'Zorble Onefile sample application' "$work/stdout" || fail "the sample did not run"
echo "the unpacked .zip's zorble-pack.exe packed, listed and verified the sample; it ran: status $status"
