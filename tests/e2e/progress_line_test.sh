#!/usr/bin/env bash
# The progress line of a console build under a pseudo-terminal (script(1)), where Wine
# gives the program a console: a bundle that takes seconds to unpack draws "Preparing
# tool… N %" on standard error, redrawn in place, and erases it before the application
# starts; the application's own output is byte for byte that of a --progress never build;
# with standard error redirected to a file nothing but the application's text lands there.
# Usage: progress_line_test.sh ZORBLE_PACK_EXE STUB FIXED_OUTPUT_MODULE (the Windows packer)
set -euo pipefail
packer=$1 stub=$2 module=$3
. "$(dirname "$0")/../support/wine_scratch.sh"
fail() { echo "progress_line_test: $*" >&2; exit 1; }
command -v script >/dev/null || fail "script(1) is missing (Debian's bsdutils)"

# Files cost about 0.5 ms each under Wine: 4,000 of them unpack for seconds.
files=4000
mkdir -p "$work/app/data" "$work/out/auto" "$work/out/never"
cp "$module" "$work/app/app.dll"
{ seq 1 9000000 || true; } | head -c $((files * 8192)) >"$work/seed"  # seq ends by SIGPIPE
(cd "$work/app/data" && split -b 8192 -d -a 4 "$work/seed" f)
rm "$work/seed"
for progress in auto never; do
  wine "$packer" pack "$work/app" --main app.dll -o "$work/out/$progress/tool.exe" --stub "$stub" \
    --console --level 3 --quiet --progress "$progress"
done
printf 'the packed application speaks\r\n' >"$work/expected-stdout.txt"
printf 'and writes to its error stream\r\n' >"$work/expected-stderr.txt"

# run NAME PROGRESS REDIRECTION: the build's run under a terminal, its terminal in NAME.log.
run() {
  local status=0
  timeout 120 script -qfec "exec wine '$work/out/$2/tool.exe' $3" "$work/$1.log" </dev/null >/dev/null ||
    status=$?
  [ "$status" -eq 238 ] || fail "$1: the run ended with $status, not 238 (0x00C0FFEE's low byte)"
}
# The terminal's bytes from the first progress line on.
from_line() { sed -n '/Preparing tool/,$p' "$1"; }

# Standard output in a file, standard error the terminal: the line shows there.
run auto-stdout auto "> '$work/auto-stdout.txt'"
run never-stdout never "> '$work/never-stdout.txt'"
cmp -s "$work/auto-stdout.txt" "$work/never-stdout.txt" ||
  fail "the application's output differs from the --progress never run's"
cmp -s "$work/auto-stdout.txt" "$work/expected-stdout.txt" || fail "the application's output is altered"
grep -q $'Preparing tool\xe2\x80\xa6 [0-9]* %' "$work/auto-stdout.log" ||
  fail "no progress line on the terminal"
[ "$(grep -o 'Preparing tool' "$work/auto-stdout.log" | wc -l)" -ge 2 ] || fail "the line was never redrawn"
! grep -q 'Preparing' "$work/never-stdout.log" || fail "a line with --progress never"
# Erased before the application wrote: the line's start, the erase to the end of the line,
# then the application's text.
from_line "$work/auto-stdout.log" | tr -d '\n' | grep -q $'\r\e\\[K.*and writes to its error stream' ||
  fail "the line was not erased before the application's output"

# Standard error in a file: no line anywhere, the file holds the application's text only.
run auto-stderr auto "2> '$work/auto-stderr.txt'"
cmp -s "$work/auto-stderr.txt" "$work/expected-stderr.txt" ||
  fail "standard error in a file holds more than the application's text: $(od -c "$work/auto-stderr.txt" | head -3)"
! grep -q 'Preparing' "$work/auto-stderr.log" || fail "a progress line with standard error redirected"
echo "progress_line_test: passed"
