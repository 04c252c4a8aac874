#!/usr/bin/env bash
# The consumer CMake project built against the CMake package of the release's .deb,
# unpacked with dpkg-deb into an empty folder (tests/install/consumer_test.sh does the
# building and running).
# Usage: consumer_deb_test.sh RELEASE_DIR SOURCE_TOP
set -euo pipefail
release_without_wine=yes
. "$(dirname "$0")/release_files.sh"
unpack_deb
"$top/tests/install/consumer_test.sh" --installed "$work/deb/usr" share/cmake/ZorbleOnefile "$top"
