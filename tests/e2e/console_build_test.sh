#!/usr/bin/env bash
# The console build (--console) inside a console: under a pseudo-terminal (script(1)),
# where Wine gives the program a console, the application's output arrives on the
# terminal and its status is the run's; a Ctrl+C typed into that terminal ends the run
# with the target directory removed and the canary files around it untouched.
# Given the report module as an ordinary console program (an .exe), the same runs check
# program mode: packed without --console, it takes the program's console subsystem, and
# the Ctrl+C reaches the program itself while the parent waits and cleans up after it.
# Usage: console_build_test.sh ZORBLE_PACK_EXE STUB REPORT_MODULE_OR_PROGRAM (the Windows packer, run by Wine)
set -euo pipefail
packer=$1 stub=$2 module=$3
. "$(dirname "$0")/../support/wine_scratch.sh"
fail() { echo "console_build_test: $*" >&2; exit 1; }
command -v script >/dev/null || fail "script(1) is missing (Debian's bsdutils)"

mkdir -p "$work/app" "$work/current" "$work/out"
case "$module" in
  *.exe) main=app.exe console=() ;;
  *) main=app.dll console=(--console) ;;
esac
cp "$module" "$work/app/$main"
wine "$packer" pack "$work/app" --main "$main" -o "$work/out/tool.exe" --stub "$stub" "${console[@]}" --quiet
echo canary > "$work/current/canary.txt"
echo canary > "$work/out/canary.txt"
cd "$work/current"

# What the terminal showed, without Wine's cursor sequences and carriage returns.
terminal_text() { sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' -e 's/\r//g' "$1"; }
value() { terminal_text "$1" | sed -n "s/^$2=//p" | head -n 1; }

# `exec`: a shell left between script and wine (dash) would die of the terminal's SIGINT
# itself, and script would report its 130 instead of the run's status.
status=0
timeout 60 script -qfec "exec wine '$work/out/tool.exe' exit=7 'two words'" "$work/plain.log" </dev/null >/dev/null ||
  status=$?
[ "$status" -eq 7 ] || fail "the console build ended with $status, not the application's 7"
for line in 'argc=3' 'argv[1]=exit=7' 'argv[2]=two words' "directory=$(winepath -w "$work/out")"; do
  terminal_text "$work/plain.log" | grep -qxF "$line" || fail "the terminal did not show '$line'"
done
target=$(winepath -u "$(value "$work/plain.log" module | sed "s/\\\\$main\$//")")
[ ! -e "$target" ] || fail "the target directory $target is left after the run"
temp=$(dirname "$target")
echo canary > "$temp/zorble-console-canary-$$.txt"

# The application waits for a file that never comes; once it has reported, a Ctrl+C
# (0x03) goes into the terminal, as a key press would.
# Each wait is bounded (60 s, as the run's own timeout), so that a run that never reports
# or a test that fails first leaves no waiter behind.
type_ctrl_c() {
  local polls=0
  until grep -q '^pid=' "$work/interrupted.log" 2>/dev/null || [ $((polls += 1)) -gt 600 ]; do
    sleep 0.1
  done
  printf '\003'
  polls=0
  until [ -e "$work/ended" ] || [ $((polls += 1)) -gt 600 ]; do sleep 0.1; done
}
status=0
timeout 60 script -qfec "exec wine '$work/out/tool.exe' 'wait-for=C:\\never-there'" "$work/interrupted.log" \
  < <(type_ctrl_c) >/dev/null || status=$?
touch "$work/ended"
[ "$status" -ne 124 ] || fail "the run did not end after Ctrl+C"
target=$(winepath -u "$(value "$work/interrupted.log" module | sed "s/\\\\$main\$//")")
[ -n "$target" ] || fail "the application did not report its module path"
[ ! -e "$target" ] || fail "the target directory $target is left after Ctrl+C"
canaries=("$work/current/canary.txt" "$work/out/canary.txt" "$temp/zorble-console-canary-$$.txt")
for canary in "${canaries[@]}"; do
  [ "$(cat "$canary" 2>/dev/null)" = canary ] || fail "the canary file $canary is gone"
done
# Under Wine an event's default handling ends a process with 0 (Windows: 0xC000013A).
echo "console build ($main): the output and status 7 arrived on the terminal; Ctrl+C ended the run" \
     "(status $status), the target directory is removed, the canaries are there"

# Program mode: the Ctrl+C reaches the program too. One that shuts down by itself with
# 255 within its grace time ends the run with 255; one that takes the event and goes on
# is terminated after the grace time, and the run ends with the event's 0xC000013A, of
# which Linux sees the low byte, 58. Nothing is left either way.
if [ "$main" = app.exe ]; then
  for case in 'interrupt-exit=255:255' 'interrupt-ignore:58'; do
    argument=${case%%:*} expected=${case##*:}
    rm -f "$work/ended" "$work/interrupted.log"
    status=0
    timeout 60 script -qfec "exec wine '$work/out/tool.exe' '$argument' 'wait-for=C:\\never-there'" \
      "$work/interrupted.log" < <(type_ctrl_c) >/dev/null || status=$?
    touch "$work/ended"
    [ "$status" -ne 124 ] || fail "$argument: the run did not end after Ctrl+C"
    [ "$status" -eq "$expected" ] || fail "$argument: the run ended with $status, not $expected"
    target=$(winepath -u "$(value "$work/interrupted.log" module | sed "s/\\\\$main\$//")")
    [ -n "$target" ] || fail "$argument: the program did not report its module path"
    [ ! -e "$target" ] || fail "$argument: the target directory $target is left after Ctrl+C"
    for canary in "${canaries[@]}"; do
      [ "$(cat "$canary" 2>/dev/null)" = canary ] || fail "$argument: the canary file $canary is gone"
    done
    echo "program mode, $argument: Ctrl+C ended the run with $status, nothing left"
  done
fi
rm -f "$temp/zorble-console-canary-$$.txt"
