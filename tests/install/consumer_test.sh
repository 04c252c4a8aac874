#!/usr/bin/env bash
# Installs the native build into a temporary prefix, builds the consumer project against
# it (find_package + zorble_add_onefile) with the project's MinGW toolchain and with a
# strict one, and runs each onefile executable under Wine: its output and exit status must
# be the main module's. Two more targets carry identity options: their list output must
# show them, and a changed icon or manifest file must re-pack.
# Usage: consumer_test.sh HOST_BUILD_DIR SOURCE_TOP
#        consumer_test.sh --installed PREFIX PACKAGE_DIR SOURCE_TOP
# The second form builds against an installation that is there already (an unpacked .deb's
# usr/), whose CMake package lies in PACKAGE_DIR below PREFIX.
# Runs in ZORBLE_WINEPREFIX when it is set, else in a prefix of its own made for the run.
set -euo pipefail
if [ "$1" = --installed ]; then
  prefix=$2 package_dir=$3 top=$4
else
  host_build=$1 top=$2 package_dir=lib/cmake/ZorbleOnefile
fi
. "$(dirname "$0")/../support/wine_scratch.sh"
fail() { echo "consumer_test: $*" >&2; exit 1; }

if [ -z "${prefix:-}" ]; then
  prefix="$work/prefix"
  cmake --install "$host_build" --prefix "$prefix" >/dev/null
fi
for installed in bin/zorble-pack share/zorble-onefile/zorble-launcher.exe include/zorble/onefile.h \
                 "$package_dir/ZorbleOnefileConfig.cmake" \
                 "$package_dir/ZorbleOnefileConfigVersion.cmake"; do
  [ -f "$prefix/$installed" ] || fail "the installation lacks $installed"
done

cp "$top/examples/sample/sample.ico" "$work/explicit.ico"
head -c 4000 "$top/examples/sample/sample.ico" > "$work/one-image.ico"
printf '\x01' | dd of="$work/one-image.ico" bs=1 seek=4 conv=notrunc status=none  # one image only
cat > "$work/own.manifest" <<'MANIFEST'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>
    <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
  </requestedPrivileges></security></trustInfo>
</assembly>
MANIFEST
# Builds the consumer with the toolchain file and find options given, then checks the
# bundle and runs it under Wine: its output and exit status must be the main module's.
build_and_run() {
  local label=$1 consumer=$2
  shift 2
  cmake -S "$top/tests/install/consumer" -B "$consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" \
    -DCONSUMER_ICON="$top/examples/sample/sample.ico" -DCONSUMER_EXPLICIT_ICON="$work/explicit.ico" \
    -DCONSUMER_MANIFEST="$work/own.manifest" >/dev/null
  cmake --build "$consumer" > "$work/build.txt" || { cat "$work/build.txt" >&2; fail "$label: the consumer does not build"; }
  [ -f "$consumer/consumer.exe" ] || fail "$label: zorble_add_onefile made no consumer.exe"

  local listing first_entry status
  listing=$("$prefix/bin/zorble-pack" list "$consumer/consumer.exe" | grep '^ *[0-9]')
  first_entry=$(echo "$listing" | head -n 1 | awk '{print $2}')
  [ "$first_entry" = consumer_main.dll ] || fail "$label: first entry is '$first_entry', not the main module"
  echo "$listing" | grep -q 'data\\greeting.txt$' || fail "$label: data\\greeting.txt is not in the bundle"

  set +e
  wine "$consumer/consumer.exe" alpha "beta gamma" > "$work/stdout" </dev/null
  status=$?
  set -e
  printf 'argument: alpha\nargument: beta gamma\ndirectory: %s\ndata: greetings from the bundle\n' \
    "$(winepath -w "$consumer")" > "$work/expected"
  if ! cmp -s "$work/expected" "$work/stdout"; then
    diff "$work/expected" "$work/stdout" >&2 || true
    fail "$label: the packed consumer printed something else"
  fi
  # 40 + two arguments; Wine passes the low 8 bits, which hold all of it.
  [ "$status" -eq 42 ] || fail "$label: exit status $status, expected 42"
  set +e
  wine "$consumer/consumer_explicit.exe" alpha "beta gamma" > "$work/stdout" </dev/null
  status=$?
  set -e
  cmp -s "$work/expected" "$work/stdout" && [ "$status" -eq 42 ] ||
    fail "$label: the packed consumer with every identity option printed something else or ended with $status"
  # Its target directory lies beside it ({PROGRAM_DIR}) and is gone after the run.
  if ls "$consumer" | grep -q '^explicit_'; then
    fail "$label: consumer_explicit.exe left its directory beside itself"
  fi
  echo "$label: consumer.exe built through zorble_add_onefile ran: status $status"
}

build_and_run "the project's toolchain, CMAKE_PREFIX_PATH" "$work/consumer" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" -DCMAKE_PREFIX_PATH="$prefix"
# A toolchain that looks for packages below its root path only: the package's folder is
# named directly, as the README says.
build_and_run "a strict toolchain, ZorbleOnefile_DIR" "$work/consumer-strict" \
  -DCMAKE_TOOLCHAIN_FILE="$top/tests/install/strict-mingw-toolchain.cmake" \
  -DZorbleOnefile_DIR="$prefix/$package_dir"

# The identity options of the first build, and re-packing on a changed icon or manifest.
consumer="$work/consumer"
identity() { "$prefix/bin/zorble-pack" list "$1" | grep -v '^ *[0-9]'; }
expected_console='subsystem: console (3)
icon: 4 images: 16x16 32-bit, 32x32 32-bit, 48x48 32-bit, 256x256 32-bit
version information: file 3.1.4.1, product 3.1.0.0
  CompanyName: Consumer Makers
  FileDescription: The consumer'"'"'s main module
  FileVersion: 3.1.4.1
main module: DLL (run_code)
target directory: {CACHE_DIR}\zorble-onefile\consumer_console-TAG (cache, id ID)'
got=$(identity "$consumer/consumer_console.exe" | grep -v '^manifest:' |
      sed -E 's/-[0-9a-f]{8} \(cache, id [0-9a-f]{16}\)$/-TAG (cache, id ID)/')
[ "$got" = "$expected_console" ] || fail "consumer_console.exe shows:"$'\n'"$got"
manifest_bytes=$(stat -c %s "$work/own.manifest")
manifest_bytes=$((manifest_bytes + 7))  # asInvoker becomes highestAvailable
expected_explicit="subsystem: console (3)
icon: 4 images: 16x16 32-bit, 32x32 32-bit, 48x48 32-bit, 256x256 32-bit
version information: file 2.0.0.0, product 2.0.1.0
  CompanyName: Explicit Makers
  FileVersion: 2.0
  OriginalFilename: consumer_explicit.exe
  ProductVersion: 2.0.1
  Comments: given, here
manifest: $manifest_bytes bytes, execution level highestAvailable
main module: DLL (run_code)
target directory: {PROGRAM_DIR}\\explicit_{PID}_{RANDOM} (fresh)"
got=$(identity "$consumer/consumer_explicit.exe")
[ "$got" = "$expected_explicit" ] || fail "consumer_explicit.exe shows:"$'\n'"$got"
"$prefix/bin/zorble-pack" verify "$consumer/consumer_explicit.exe" | grep -q 'content checksum verified' ||
  fail "consumer_explicit.exe has no verified checksum"
identity "$consumer/consumer.exe" | grep -qx 'subsystem: windows (2)' || fail "consumer.exe is not windowed"

# A changed icon, then a changed manifest, re-pack consumer_explicit and nothing else.
cp "$work/one-image.ico" "$work/explicit.ico"
cmake --build "$consumer" > "$work/rebuild.txt"
grep -q 'Packing consumer_explicit.exe' "$work/rebuild.txt" || fail "a changed icon did not re-pack"
! grep -q 'Packing consumer.exe\|Packing consumer_console.exe' "$work/rebuild.txt" || fail "a changed icon re-packed others"
identity "$consumer/consumer_explicit.exe" | grep -qx 'icon: 1 image: 16x16 32-bit' || fail "the new icon is not in"
sed -i 's/uiAccess="false"/uiAccess="false" /' "$work/own.manifest"
cmake --build "$consumer" > "$work/rebuild.txt"
grep -q 'Packing consumer_explicit.exe' "$work/rebuild.txt" || fail "a changed manifest did not re-pack"
