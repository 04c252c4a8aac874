#!/usr/bin/env bash
# The .deb of a release, unpacked with dpkg-deb into an empty folder, not installed: its
# files lie where Debian and find_package expect them, its versions agree with
# cmake/version.cmake, SHA256SUMS holds, its zorble-pack packs the sample with its own stub
# (no --stub) and the result runs under Wine with the status asked for; lintian reports no
# error and no warning.
# Usage: deb_test.sh RELEASE_DIR SOURCE_TOP SAMPLE_APP_DIR
set -euo pipefail
sample_app=$3
. "$(dirname "$0")/release_files.sh"

(cd "$release_dir" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
unpack_deb
root="$work/deb"
for installed in usr/bin/zorble-pack usr/share/zorble-onefile/zorble-launcher.exe \
                 usr/include/zorble/onefile.h usr/share/cmake/ZorbleOnefile/ZorbleOnefileConfig.cmake \
                 usr/share/cmake/ZorbleOnefile/ZorbleOnefileConfigVersion.cmake \
                 usr/share/man/man1/zorble-pack.1.gz usr/share/bash-completion/completions/zorble-pack \
                 usr/share/doc/zorble-onefile/copyright usr/share/doc/zorble-onefile/changelog.gz \
                 usr/share/doc/zorble-onefile/README.md usr/share/doc/zorble-onefile/docs/README.md; do
  [ -f "$root/$installed" ] || fail "the package lacks /$installed"
done

# One version everywhere: the package, the packer, the CMake package, the changelog.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Package)" = zorble-onefile ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$("$root/usr/bin/zorble-pack" --version)" = "zorble-pack $version" ] ||
  fail "zorble-pack --version says '$("$root/usr/bin/zorble-pack" --version)'"
grep -q "^set(PACKAGE_VERSION \"$version\")" "$root/usr/share/cmake/ZorbleOnefile/ZorbleOnefileConfigVersion.cmake" ||
  fail "the CMake package's version is not $version"
zcat "$root/usr/share/doc/zorble-onefile/changelog.gz" | head -n 1 | grep -q "^zorble-onefile ($version) " ||
  fail "the changelog's newest entry is not $version"
copyright="$root/usr/share/doc/zorble-onefile/copyright"
grep -q 'Meta Platforms' "$copyright" || fail "the copyright file lacks zstd's copyright"
# Both licences, as the machine-readable format has them: the files' paragraphs name them,
# and a stand-alone paragraph of each holds its text.
for licence in MIT BSD-3-Clause; do
  [ "$(grep -c "^License: $licence\$" "$copyright")" -eq 2 ] ||
    fail "the copyright file does not name $licence for files and give its text"
done
grep -q '^ Permission is hereby granted' "$copyright" || fail "the copyright file lacks the MIT text"
diff -r "$top/docs" "$root/usr/share/doc/zorble-onefile/docs" > /dev/null ||
  fail "the package's docs/ is not the tree's"

# The packer takes the package's own stub: packed without --stub, the sample runs.
packed="$work/sample.exe"
"$root/usr/bin/zorble-pack" pack "$sample_app" --main sample.dll -o "$packed" --quiet
"$root/usr/bin/zorble-pack" verify "$packed" | grep -q ': sound, 3 entries' || fail "verify does not find it sound"
set +e
wine "$packed" --exit 7 > "$work/stdout" 2>&1 </dev/null
status=$?
set -e
[ "$status" -eq 7 ] || { cat "$work/stdout" >&2; fail "the packed sample ended with $status, not 7"; }
grep -q 'Zorble Onefile sample application' "$work/stdout" || fail "the sample did not run"
# ... and that stub is the package's: packed with it named, the bytes are the same; with
# something else in its place, packing fails.
stub="$root/usr/share/zorble-onefile/zorble-launcher.exe"
"$root/usr/bin/zorble-pack" pack "$sample_app" --main sample.dll -o "$work/named.exe" --quiet --stub "$stub"
cmp -s "$packed" "$work/named.exe" || fail "packed without --stub, the bytes differ from those with the package's stub"
echo "not a launcher" > "$stub"
if "$root/usr/bin/zorble-pack" pack "$sample_app" --main sample.dll -o "$work/again.exe" 2> "$work/stderr"; then
  fail "packed with a stub that is not one in the package's place"
fi
grep -q "not a PE32+" "$work/stderr" || fail "$(cat "$work/stderr")"
echo "the unpacked package's zorble-pack packed the sample with its own stub: status $status"

status=0
findings=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
echo "$findings" | grep -v 'running with root privileges' || true
[ "$status" -eq 0 ] || fail "lintian reports an error or a warning (status $status)"
echo "lintian: no error, no warning"
