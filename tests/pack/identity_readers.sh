#!/usr/bin/env bash
# Readers that are not the project's own agree with what the packer wrote: icoutils'
# wrestool and pev's peres and readpe see the subsystem, the icon images byte for byte,
# the version information and the manifest. Usage: identity_readers.sh PACKER STUB ICON RUN_CODE_DLL
set -euo pipefail
packer=$1 stub=$2 icon=$3 module=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "identity_readers: $*" >&2; exit 1; }
for tool in wrestool peres readpe; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs icoutils and pev)"
done

mkdir app
cp "$module" app/main.dll  # the main module must be a DLL with run_code
"$packer" pack app --main main.dll -o tool.exe --stub "$stub" --quiet --console --icon "$icon" \
  --file-version 1.2.3.4 --product-version 5.6 --version-string CompanyName=Zorble \
  --version-string 'FileDescription=A tool' --execution-level requireAdministrator

# Types, names and languages as wrestool lists them (offsets and sizes vary with the stub).
images=$(wrestool -l tool.exe | sed 's/ \[.*//')
expected_images='--type=3 --name=1 --language=0
--type=3 --name=2 --language=0
--type=3 --name=3 --language=0
--type=3 --name=4 --language=0
--type=14 --name=1 --language=0
--type=16 --name=1 --language=1033
--type=24 --name=1 --language=0'
[ "$images" = "$expected_images" ] || fail "wrestool -l lists:"$'\n'"$images"

# wrestool rebuilds the .ico from the group and its images; it pads the file with zero
# bytes, so the original must be its start and zeros the rest.
wrestool -x -t14 tool.exe > rebuilt.ico
size=$(stat -c %s "$icon")
cmp -n "$size" rebuilt.ico "$icon" || fail "wrestool -x -t14 does not give back the icon file's images"
[ -z "$(tail -c +"$((size + 1))" rebuilt.ico | tr -d '\0')" ] || fail "wrestool's .ico has more than zeros behind the images"

# peres sees the same resources (its DEBUG lines go to stdout too) and extracts the same manifest.
listed=$(peres -l tool.exe | grep -v DEBUG | sed 's/ (.*//')
expected_listed='RT_ICON 0001 0000
RT_ICON 0002 0000
RT_ICON 0003 0000
RT_ICON 0004 0000
RT_GROUP_ICON 0001 0000
RT_VERSION 0001 0409
RT_MANIFEST 0001 0000'
[ "$listed" = "$expected_listed" ] || fail "peres -l lists:"$'\n'"$listed"
peres -x tool.exe >/dev/null
wrestool -x --raw -t24 tool.exe > manifest.xml
cmp manifest.xml resources/manifests/1.xml || fail "peres and wrestool extract different manifests"
grep -q '<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>' manifest.xml ||
  fail "the manifest does not request requireAdministrator"
wrestool -x --raw -t16 tool.exe > version.bin
# The strings are UTF-16LE in the raw resource.
for text in CompanyName Zorble FileDescription 'A tool' 1.2.3.4 5.6 OriginalFilename tool.exe; do
  needle=$(printf '%s' "$text" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n')
  od -An -tx1 version.bin | tr -d ' \n' | grep -q "$needle" || fail "the version resource lacks '$text'"
done

subsystem=$(readpe -h optional tool.exe | grep 'Subsystem required')
[[ "$subsystem" == *'0x3 (IMAGE_SUBSYSTEM_WINDOWS_CUI)'* ]] || fail "readpe shows: $subsystem"
"$packer" pack app --main main.dll -o windowed.exe --stub "$stub" --quiet
subsystem=$(readpe -h optional windowed.exe | grep 'Subsystem required')
[[ "$subsystem" == *'0x2 (IMAGE_SUBSYSTEM_WINDOWS_GUI)'* ]] || fail "readpe shows for the default: $subsystem"
echo "wrestool, peres and readpe agree"
