#!/usr/bin/env bash
# Installs the native build into a temporary prefix, builds the consumer project against
# it (find_package + zorble_add_onefile) with the project's MinGW toolchain and with a
# strict one, and runs each onefile executable under Wine: its output and exit status must
# be the main module's.
# Usage: consumer_test.sh HOST_BUILD_DIR SOURCE_TOP
# Runs in ZORBLE_WINEPREFIX when it is set, else in a prefix of its own made for the run.
set -euo pipefail
host_build=$1 top=$2
. "$(dirname "$0")/../support/wine_scratch.sh"
fail() { echo "consumer_test: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$host_build" --prefix "$prefix" >/dev/null
for installed in bin/zorble-pack share/zorble-onefile/zorble-launcher.exe include/zorble/onefile.h \
                 lib/cmake/ZorbleOnefile/ZorbleOnefileConfig.cmake \
                 lib/cmake/ZorbleOnefile/ZorbleOnefileConfigVersion.cmake; do
  [ -f "$prefix/$installed" ] || fail "the installation lacks $installed"
done

# Builds the consumer with the toolchain file and find options given, then checks the
# bundle and runs it under Wine: its output and exit status must be the main module's.
build_and_run() {
  local label=$1 consumer=$2
  shift 2
  cmake -S "$top/tests/install/consumer" -B "$consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" \
    >/dev/null
  cmake --build "$consumer" >/dev/null
  [ -f "$consumer/consumer.exe" ] || fail "$label: zorble_add_onefile made no consumer.exe"

  local listing first_entry status
  listing=$("$prefix/bin/zorble-pack" list "$consumer/consumer.exe")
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
  echo "$label: consumer.exe built through zorble_add_onefile ran: status $status"
}

build_and_run "the project's toolchain, CMAKE_PREFIX_PATH" "$work/consumer" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" -DCMAKE_PREFIX_PATH="$prefix"
# A toolchain that looks for packages below its root path only: the package's folder is
# named directly, as the README says.
build_and_run "a strict toolchain, ZorbleOnefile_DIR" "$work/consumer-strict" \
  -DCMAKE_TOOLCHAIN_FILE="$top/tests/install/strict-mingw-toolchain.cmake" \
  -DZorbleOnefile_DIR="$prefix/lib/cmake/ZorbleOnefile"
