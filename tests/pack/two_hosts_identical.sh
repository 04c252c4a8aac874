#!/usr/bin/env bash
# Packs the same tree with the native zorble-pack and with zorble-pack.exe under Wine and
# requires byte-identical executables. Usage: two_hosts_identical.sh NATIVE WINDOWS_EXE STUB
# Runs in ZORBLE_WINEPREFIX when it is set, else in a prefix of its own made for the run.
set -euo pipefail
native=$1 windows=$2 stub=$3
. "$(dirname "$0")/../support/wine_scratch.sh"

app="$work/app"
mkdir -p "$app/bin" "$app/lib/deep/er" "$app/données"
head -c 70000 /dev/urandom > "$app/bin/main.dll"
: > "$app/lib/empty"
head -c 300000 /dev/urandom | base64 > "$app/lib/deep/er/big.txt"
# More than one compression job of input, so the workers really split the frame.
for i in 1 2 3 4 5 6; do head -c 3000000 /dev/urandom | base64; done > "$app/lib/many-jobs.txt"
printf 'ü' > "$app/données/é.txt"

status=0
for level in 9 3; do
  "$native" pack "$app" --main bin/main.dll -o "$work/native.exe" --stub "$stub" --level "$level" --quiet
  wine "$windows" pack "$app" --main bin/main.dll -o "$work/windows.exe" --stub "$stub" --level "$level" --quiet
  if cmp -s "$work/native.exe" "$work/windows.exe"; then
    echo "level $level: identical ($(stat -c %s "$work/native.exe") bytes)"
  else
    echo "level $level: the two packers' outputs differ" >&2
    status=1
  fi
done
exit $status
