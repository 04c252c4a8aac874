#!/usr/bin/env bash
# Packs the same tree with the native zorble-pack and with zorble-pack.exe under Wine and
# requires byte-identical executables; then both packers must list the same lines (names
# escaped alike), zorble-pack.exe must extract the tree as it was, and both must call a
# name with a line break damage in one escaped line, with one status, in every reader. Usage: two_hosts_identical.sh NATIVE WINDOWS_EXE STUB ICON RUN_CODE_DLL
# Runs in ZORBLE_WINEPREFIX when it is set, else in a prefix of its own made for the run.
set -euo pipefail
native=$1 windows=$2 stub=$3 icon=$4 module=$5
. "$(dirname "$0")/../support/wine_scratch.sh"

app="$work/app"
mkdir -p "$app/bin" "$app/lib/deep/er" "$app/données"
cp "$module" "$app/bin/main.dll"  # the main module must be a DLL with run_code
: > "$app/lib/empty"
head -c 300000 /dev/urandom | base64 > "$app/lib/deep/er/big.txt"
# More than one compression job of input, so the workers really split the frame.
for i in 1 2 3 4 5 6; do head -c 3000000 /dev/urandom | base64; done > "$app/lib/many-jobs.txt"
printf 'ü' > "$app/données/é.txt"
# Components near the 255 a name holds, and controls that Windows allows in names. Only
# files have long names: the Windows packer lists no folder whose path passes 258 units.
printf 'long' > "$app/$(printf 'b%.0s' $(seq 250))"
printf 'longer' > "$app/lib/$(printf 'c%.0s' $(seq 243))"
printf 'odd' > "$app/$(printf 'odd\177\302\233.txt')"

cat > "$work/own.manifest" <<'MANIFEST'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>
    <requestedExecutionLevel level='requireAdministrator' uiAccess='false'/>
  </requestedPrivileges></security></trustInfo>
</assembly>
MANIFEST
identity=(--console --icon "$icon" --file-version 1.2.3.4 --product-version 2.0
          --version-string CompanyName=Zorble --version-string 'FileDescription=Ein Werkzeug für alles'
          --version-string Comments=ü --execution-level highestAvailable --checksum)

# Each packer writes into a folder of its own under the same file name, which the
# version information records.
mkdir -p "$work/native" "$work/windows"
status=0
compare() {
  local label=$1
  shift
  "$native" pack "$app" --main bin/main.dll -o "$work/native/tool.exe" --stub "$stub" --quiet "$@"
  wine "$windows" pack "$app" --main bin/main.dll -o "$work/windows/tool.exe" --stub "$stub" --quiet "$@"
  if cmp -s "$work/native/tool.exe" "$work/windows/tool.exe"; then
    echo "$label: identical ($(stat -c %s "$work/native/tool.exe") bytes)"
  else
    echo "$label: the two packers' outputs differ" >&2
    status=1
  fi
}
compare "level 9" --level 9
compare "level 3" --level 3
compare "level 3, every identity option" --level 3 "${identity[@]}"
compare "level 3, a manifest of its own" --level 3 --manifest "$work/own.manifest" --execution-level asInvoker
compare "level 3, a target directory beside the program" --level 3 --target-dir '{PROGRAM_DIR}\run_{PID}_{RANDOM}'
compare "level 3, cache mode with its payload id" --level 3 --cache

"$native" list "$work/native/tool.exe" > "$work/native-list.txt"
wine "$windows" list "$work/native/tool.exe" | tr -d '\r' > "$work/windows-list.txt"
if ! cmp -s "$work/native-list.txt" "$work/windows-list.txt"; then
  echo "list: the two packers print different lines" >&2
  diff "$work/native-list.txt" "$work/windows-list.txt" >&2 || true
  status=1
elif ! grep -qF '  odd\x{7f}\x{c2}\x{9b}.txt' "$work/native-list.txt"; then
  echo "list: the name with controls is not shown escaped" >&2
  status=1
fi
wine "$windows" extract "$work/native/tool.exe" "$work/extracted"
if diff -r "$app" "$work/extracted" >&2; then
  echo "extract under Wine: the tree as it was"
else
  echo "extract under Wine: the tree differs" >&2
  status=1
fi

# The number as eight little-endian bytes; one entry record; then a payload with a line
# break in a name, embedded unchecked.
u64() {
  local n=$1 i
  for i in 1 2 3 4 5 6 7 8; do printf "\\$(printf '%03o' $((n % 256)))"; n=$((n / 256)); done
}
entry() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; printf '\000\000'; u64 1; printf 'x'; }
{ entry main.dll; entry "$(printf 'line\nbreak.txt')"; printf '\000\000'; } |
  zstd -q --long=27 --no-check -c > "$work/frame"
{ printf 'ZBQ'; cat "$work/frame"; printf '\000\000\000\000'; u64 $((3 + $(wc -c < "$work/frame") + 4)); } \
  > "$work/payload.bin"
"$native" embed "$work/payload.bin" -o "$work/odd.exe" --stub "$stub"
# Such a name is damage: list, verify and extract end on both hosts with status 1 and the
# same one escaped line, list after the same lines.
expected="zorble-pack: the payload is damaged: the entry 'line\x{0a}break.txt' can't be written: its name has a control character"
for command in list verify extract; do
  arguments=("$work/odd.exe")
  [ "$command" = extract ] && arguments+=("$work/odd-$command")
  native_status=0 windows_status=0
  "$native" "$command" "${arguments[@]}" > "$work/native-odd.txt" 2> "$work/native-odd-err.txt" ||
    native_status=$?
  wine "$windows" "$command" "${arguments[@]}" > "$work/windows-odd.txt" \
    2> "$work/windows-odd-err.txt" || windows_status=$?
  tr -d '\r' < "$work/windows-odd.txt" > "$work/windows-odd-lf.txt"
  tr -d '\r' < "$work/windows-odd-err.txt" > "$work/windows-odd-err-lf.txt"
  if [ "$native_status" != 1 ] || [ "$windows_status" != 1 ] ||
     ! cmp -s "$work/native-odd.txt" "$work/windows-odd-lf.txt" ||
     [ "$(cat "$work/native-odd-err.txt")" != "$expected" ] ||
     [ "$(cat "$work/windows-odd-err-lf.txt")" != "$expected" ]; then
    echo "$command of a name with a line break: expected status 1 on both hosts, the same lines and: $expected" >&2
    echo "got status $native_status and $windows_status:" >&2
    cat "$work/native-odd.txt" "$work/native-odd-err.txt" "$work/windows-odd-lf.txt" \
      "$work/windows-odd-err-lf.txt" >&2
    status=1
  fi
done
exit $status
