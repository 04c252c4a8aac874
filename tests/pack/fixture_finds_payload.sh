#!/usr/bin/env bash
# Packs a small tree into the fixture stub and runs it under Wine: the stub exits with 0
# only when image base + the patched RVA holds a payload starting "ZBQ", and with 3 when
# its descriptor is unpatched. Usage: fixture_finds_payload.sh NATIVE FIXTURE_STUB
set -euo pipefail
native=$1 stub=$2
work=$(mktemp -d)
own_prefix=""
cleanup() {
  if [ -n "$own_prefix" ]; then WINEPREFIX="$own_prefix" wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${ZORBLE_WINEPREFIX:-}" ]; then
  own_prefix="$work/wineprefix"
  WINEPREFIX="$own_prefix" WINEDEBUG=-all wineboot -i >/dev/null 2>&1
  ZORBLE_WINEPREFIX="$own_prefix"
fi
export WINEPREFIX="$ZORBLE_WINEPREFIX" WINEDEBUG=-all

mkdir -p "$work/app"
head -c 200000 /dev/urandom > "$work/app/main.dll"
"$native" pack "$work/app" --main main.dll -o "$work/packed.exe" --stub "$stub" --quiet
set +e
wine "$stub"; unpatched=$?
wine "$work/packed.exe"; packed=$?
set -e
echo "unpatched stub: $unpatched, packed: $packed"
[ "$unpatched" -eq 3 ] && [ "$packed" -eq 0 ]
