#!/usr/bin/env bash
# Two real programs that nobody here wrote, packed as they are, each run from a batch file
# once packed (fresh, then a cache fill and a cache reuse) and once unpacked:
# - ExifTool (exiftool-vendored.exe@13.64.0: a Perl launcher with its Perl tree), whose
#   run time reads "" inside quotes as the Microsoft C run time from 2008 on does, so it
#   sees the user's arguments only when it gets the typed line itself: the same output
#   and status as unpacked.
# - PostgreSQL 15.0's initdb (@embedded-postgres/windows-x64@15.0.0-beta.6, its bin\ lib\
#   share\ tree), which finds postgres.exe beside its argument 0: it makes its data folder
#   packed (fresh) as unpacked, the same files, the same output but for the folder it
#   names.
# Both are C programs that Wine 8 runs (Go and Rust programs of recent toolchains need
# bcryptprimitives.dll, which Wine 8 lacks). The temporary folder is empty after each
# fresh run and holds only the cache after the cached ones. Skips (status 77) only when
# the registry can't be reached.
# Usage: third_party_identity_test.sh ZORBLE_PACK_EXE STUB SCRIPTS_DIR (the Windows packer, run by Wine)
set -euo pipefail
packer=$1 stub=$2 scripts=$3
fail() { echo "third_party_identity_test: $*" >&2; exit 1; }
. "$(dirname "$0")/../support/fetch_or_skip.sh"
fetch_or_skip third_party_identity_test "$scripts/fetch-exiftool"
fetch_or_skip third_party_identity_test "$scripts/fetch-postgres"
deps="$(cd "$scripts/.." && pwd)/build/deps"
. "$(dirname "$0")/../support/wine_scratch.sh"
mkdir -p "$work/temp" "$work/packed"
temp=$(winepath -w "$work/temp")

# Packs folder $1 with main module $2 into $work/packed/$3 (fresh) and $3 with "cached"
# before its name (cache mode, below the test's temporary folder).
pack_both() {
  local app=$1 main=$2 name=$3
  wine "$packer" pack "$app" --main "$main" -o "$work/packed/$name" --stub "$stub" --quiet
  wine "$packer" pack "$app" --main "$main" -o "$work/packed/cached-$name" --stub "$stub" \
    --target-dir '{TEMP}\cache' --cache --quiet
}

# Runs the batch file $1 (CR LF lines) in folder $2 with the test's temporary folder, for
# two minutes at most; the output, the status lines included, goes to $2/out.txt.
run_batch() {
  local batch=$1 dir=$2 code=0
  mkdir -p "$dir"
  (cd "$dir" && timeout 120 wine cmd /c "set TMP=$temp&& set TEMP=$temp&& $(winepath -w "$batch")" \
     > "$dir/out.txt" 2>&1 </dev/null) || code=$?
  [ "$code" -ne 124 ] || fail "$(basename "$batch") did not end within two minutes"
}

# The temporary folder after a run: empty after a fresh one, the cache alone after a
# cached one.
expect_temp() {
  local label=$1 expected=$2
  [ "$(ls -A "$work/temp" | tr '\n' ' ')" = "$expected" ] ||
    fail "$label: the temporary folder holds '$(ls -A "$work/temp" | tr '\n' ' ')', not '$expected'"
}

# ExifTool: the line of the issue's report, typed into a batch file.
exiftool_line() {
  printf '@"%s" -echo "a""b" -echo x"y z"w -ver\r\n@echo status=%%ERRORLEVEL%%\r\n' "$(winepath -w "$1")"
}
pack_both "$deps/exiftool/bin" exiftool.exe exiftool.exe
exiftool_line "$deps/exiftool/bin/exiftool.exe" > "$work/exiftool-unpacked.bat"
run_batch "$work/exiftool-unpacked.bat" "$work/exiftool-unpacked"
printf 'a"b\r\nxy zw\r\n13.64\r\nstatus=0\r\n' > "$work/exiftool-expected.txt"
cmp -s "$work/exiftool-expected.txt" "$work/exiftool-unpacked/out.txt" ||
  fail "ExifTool unpacked printed $(od -c "$work/exiftool-unpacked/out.txt" | head -5)"
for run in packed/exiftool.exe:fresh packed/cached-exiftool.exe:fill packed/cached-exiftool.exe:reuse; do
  exe=${run%%:*} mode=${run##*:}
  exiftool_line "$work/$exe" > "$work/exiftool-$mode.bat"
  run_batch "$work/exiftool-$mode.bat" "$work/exiftool-$mode"
  cmp -s "$work/exiftool-unpacked/out.txt" "$work/exiftool-$mode/out.txt" ||
    { diff "$work/exiftool-unpacked/out.txt" "$work/exiftool-$mode/out.txt" >&2 || true
      fail "ExifTool ($mode): the output differs from the unpacked run"; }
  [ "$mode" = fresh ] && expect_temp "ExifTool ($mode)" "" || expect_temp "ExifTool ($mode)" "cache "
  echo "ExifTool ($mode): the same output and status as unpacked"
done
rm -rf "$work/temp/cache"

# PostgreSQL: the programs initdb runs, the libraries and the data it reads; pgAdmin's
# wxWidgets DLLs and the translations are left out of the tree.
pg="$work/postgres"
mkdir -p "$pg/bin" "$pg/share"
cp "$deps/postgres/native/bin/initdb.exe" "$deps/postgres/native/bin/postgres.exe" "$pg/bin/"
for dll in "$deps/postgres/native/bin/"*.dll; do
  case $(basename "$dll") in wx*) ;; *) cp "$dll" "$pg/bin/" ;; esac
done
cp -r "$deps/postgres/native/lib" "$pg/lib"
for item in "$deps/postgres/native/share/"*; do
  [ "$(basename "$item")" = locale ] || cp -r "$item" "$pg/share/"
done
wine "$packer" pack "$pg" --main 'bin\initdb.exe' -o "$work/packed/initdb.exe" --stub "$stub" --quiet
initdb_line() {
  printf '@"%s" -D data -U postgres -A trust -E UTF8 --no-locale --no-sync\r\n@echo status=%%ERRORLEVEL%%\r\n' \
    "$(winepath -w "$1")"
}
# Its closing advice names pg_ctl beside argument 0, in cmd's escaped form: the folder
# is a run's own, so it is compared as a placeholder.
initdb_output() {
  sed -e 's/\^//g' -e 's/^\( *\)"[^"]*\\bin\\pg_ctl"/\1"BIN\\pg_ctl"/' "$1"
}
data_listing() {
  (cd "$1" && find . -type f | sort)
}
# Fresh only, and beside the unpacked run: a run costs seconds under Wine, and the cache's
# runs differ from a fresh one only in the folder, which ExifTool's runs above cover.
initdb_line "$pg/bin/initdb.exe" > "$work/initdb-unpacked.bat"
initdb_line "$work/packed/initdb.exe" > "$work/initdb-packed.bat"
run_batch "$work/initdb-unpacked.bat" "$work/initdb-unpacked" &
run_batch "$work/initdb-packed.bat" "$work/initdb-packed"
wait $!
grep -q '^status=0' "$work/initdb-unpacked/out.txt" ||
  fail "initdb unpacked failed: $(tail -n 5 "$work/initdb-unpacked/out.txt")"
diff <(initdb_output "$work/initdb-unpacked/out.txt") <(initdb_output "$work/initdb-packed/out.txt") >&2 ||
  fail "initdb: the output differs from the unpacked run"
diff <(data_listing "$work/initdb-unpacked/data") <(data_listing "$work/initdb-packed/data") >&2 ||
  fail "initdb: the data folder differs from the unpacked run's"
for file in PG_VERSION postgresql.conf pg_hba.conf pg_ident.conf; do
  cmp -s "$work/initdb-unpacked/data/$file" "$work/initdb-packed/data/$file" ||
    fail "initdb: $file differs from the unpacked run's"
done
expect_temp initdb ""
echo "initdb: the same output, status and data folder as unpacked"
echo "ExifTool and initdb packed run as they do unpacked"
