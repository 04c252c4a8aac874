#!/usr/bin/env bash
# Packs a small tree into the fixture stub and runs it under Wine: the stub exits with 0
# only when image base + the patched RVA holds a payload starting "ZBQ", and with 3 when
# its descriptor is unpatched. Usage: fixture_finds_payload.sh NATIVE FIXTURE_STUB RUN_CODE_DLL
set -euo pipefail
native=$1 stub=$2 module=$3
. "$(dirname "$0")/../support/wine_scratch.sh"

mkdir -p "$work/app"
cp "$module" "$work/app/main.dll"  # the main module must be a DLL with run_code
head -c 200000 /dev/urandom > "$work/app/data.bin"
"$native" pack "$work/app" --main main.dll -o "$work/packed.exe" --stub "$stub" --quiet
set +e
wine "$stub"; unpatched=$?
wine "$work/packed.exe"; packed=$?
set -e
echo "unpatched stub: $unpatched, packed: $packed"
[ "$unpatched" -eq 3 ] && [ "$packed" -eq 0 ]
