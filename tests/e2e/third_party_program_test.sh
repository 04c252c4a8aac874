#!/usr/bin/env bash
# A real program that nobody here wrote, packed as it is: 7-Zip's console program 7za.exe
# as published in the registry package 7zip-bin@5.2.0 (a C++ program, which Wine 8 runs;
# Go and Rust programs of recent toolchains need bcryptprimitives.dll, which Wine 8 lacks).
# It makes an archive, tests it, lists it, extracts it and fails on a missing archive, each
# run once packed and once unpacked with the same arguments: the outputs and statuses
# must be the same, the extracted files the originals, and the temporary folder empty.
# The packed executable carries 7-Zip's version information and console subsystem.
# Skips (status 77) only when the registry can't be reached.
# Usage: third_party_program_test.sh ZORBLE_PACK_EXE STUB FETCH_SCRIPT (the Windows packer, run by Wine)
set -euo pipefail
packer=$1 stub=$2 fetch=$3
fail() { echo "third_party_program_test: $*" >&2; exit 1; }
. "$(dirname "$0")/../support/fetch_or_skip.sh"
fetch_or_skip third_party_program_test "$fetch"
program="$(cd "$(dirname "$fetch")/.." && pwd)/build/deps/7zip/7za.exe"
. "$(dirname "$0")/../support/wine_scratch.sh"

mkdir -p "$work/app" "$work/temp" "$work/files/sub" "$work/packed" "$work/unpacked"
cp "$program" "$work/app/7za.exe"
wine "$packer" pack "$work/app" --main 7za.exe -o "$work/7z.exe" --stub "$stub" --quiet
wine "$packer" list "$work/7z.exe" | tr -d '\r' | grep -qx 'main module: program (console)' ||
  fail "list does not show the program mode"
# It looks like 7-Zip: the same version information (read by icoutils, not by the
# packer) and the console subsystem.
wrestool -x --raw -t16 "$program" > "$work/version.program"
wrestool -x --raw -t16 "$work/7z.exe" > "$work/version.packed"
[ -s "$work/version.program" ] && cmp -s "$work/version.program" "$work/version.packed" ||
  fail "the packed executable does not carry 7-Zip's version information"
subsystem() { od -An -tu2 -j $(($(od -An -tu4 -j 60 -N4 "$1") + 92)) -N2 "$1" | tr -d ' '; }
[ "$(subsystem "$work/7z.exe")" = 3 ] && [ "$(subsystem "$program")" = 3 ] ||
  fail "the packed executable is not a console program like 7za.exe"
printf 'first file\n' > "$work/files/one.txt"
head -c 300000 /dev/urandom > "$work/files/sub/random.bin"
seq 1 20000 > "$work/files/sub/numbers.txt"
temp=$(winepath -w "$work/temp")

# Runs 7-Zip ($1: the executable) with the remaining arguments in folder $dir, with a
# temporary folder of the test's own; writes its output and status into $dir.
run_7zip() {
  local exe=$1 dir=$2
  shift 2
  local code=0
  (cd "$dir" && wine cmd /c "set TMP=$temp&& set TEMP=$temp&& $(winepath -w "$exe") $*" \
     > "$dir/out.txt" 2>&1 </dev/null) || code=$?
  echo "$code" > "$dir/status.txt"
}
compare_run() {
  local label=$1
  shift
  run_7zip "$work/7z.exe" "$work/packed" "$@"
  run_7zip "$program" "$work/unpacked" "$@"
  cmp -s "$work/packed/out.txt" "$work/unpacked/out.txt" ||
    { diff "$work/unpacked/out.txt" "$work/packed/out.txt" >&2 || true; fail "$label: the outputs differ"; }
  [ "$(cat "$work/packed/status.txt")" = "$(cat "$work/unpacked/status.txt")" ] ||
    fail "$label: status $(cat "$work/packed/status.txt") packed, $(cat "$work/unpacked/status.txt") unpacked"
  [ -z "$(ls -A "$work/temp")" ] || fail "$label: $(ls "$work/temp") left in the temporary folder"
  echo "$label: same output and status $(cat "$work/packed/status.txt")"
}

files=$(winepath -w "$work/files")
compare_run "a (add)" a archive.7z "$files\\*"
cmp -s "$work/packed/archive.7z" "$work/unpacked/archive.7z" || echo "(the archives differ in bytes)"
compare_run "t (test)" t archive.7z
compare_run "l (list)" l archive.7z
compare_run "x (extract)" x archive.7z -oout
for name in one.txt sub/random.bin sub/numbers.txt; do
  cmp -s "$work/files/$name" "$work/packed/out/$name" || fail "the packed run extracted $name wrongly"
done
compare_run "t of a missing archive" t missing.7z
[ "$(cat "$work/packed/status.txt")" -ne 0 ] || fail "a missing archive gave status 0"
echo "7za.exe of 7zip-bin@5.2.0 packed runs as it does unpacked"
