#!/usr/bin/env bash
# Installs the native build into a temporary prefix, builds the consumer project against
# it with the MinGW toolchain (find_package + zorble_add_onefile), and runs the onefile
# executable under Wine: its output and exit status must be the main module's.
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

consumer="$work/consumer"
cmake -S "$top/tests/install/consumer" -B "$consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$consumer" >/dev/null
[ -f "$consumer/consumer.exe" ] || fail "zorble_add_onefile made no consumer.exe"

listing=$("$prefix/bin/zorble-pack" list "$consumer/consumer.exe")
first_entry=$(echo "$listing" | head -n 1 | awk '{print $2}')
[ "$first_entry" = consumer_main.dll ] || fail "first entry is '$first_entry', not the main module"
echo "$listing" | grep -q 'data\\greeting.txt$' || fail "data\\greeting.txt is not in the bundle"


set +e
wine "$consumer/consumer.exe" alpha "beta gamma" > "$work/stdout" </dev/null
status=$?
set -e
printf 'argument: alpha\nargument: beta gamma\ndirectory: %s\ndata: greetings from the bundle\n' \
  "$(winepath -w "$consumer")" > "$work/expected"
if ! cmp -s "$work/expected" "$work/stdout"; then
  diff "$work/expected" "$work/stdout" >&2 || true
  fail "the packed consumer printed something else"
fi
# 40 + two arguments; Wine passes the low 8 bits, which hold all of it.
[ "$status" -eq 42 ] || fail "exit status $status, expected 42"
echo "consumer.exe built through zorble_add_onefile ran: status $status"
