#!/usr/bin/env bash
# Packs the same tree with the native zorble-pack and with zorble-pack.exe under Wine and
# requires byte-identical executables. Usage: two_hosts_identical.sh NATIVE WINDOWS_EXE STUB
# Runs in ZORBLE_WINEPREFIX when it is set, else in a prefix of its own made for the run.
set -euo pipefail
native=$1 windows=$2 stub=$3 icon=$4
. "$(dirname "$0")/../support/wine_scratch.sh"

app="$work/app"
mkdir -p "$app/bin" "$app/lib/deep/er" "$app/données"
head -c 70000 /dev/urandom > "$app/bin/main.dll"
: > "$app/lib/empty"
head -c 300000 /dev/urandom | base64 > "$app/lib/deep/er/big.txt"
# More than one compression job of input, so the workers really split the frame.
for i in 1 2 3 4 5 6; do head -c 3000000 /dev/urandom | base64; done > "$app/lib/many-jobs.txt"
printf 'ü' > "$app/données/é.txt"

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
exit $status
