#!/usr/bin/env bash
# zorble-pack.exe under Wine never writes outside the folder it extracts to: a Unix link to
# a folder outside (which Wine shows as a reparse point) or a file standing where a folder
# must go is refused with one line and status 1; a link at a file's own name is replaced
# by the file. The canary beside the folder keeps its bytes throughout. A name the system
# refuses to open is reported with the system's own text for the refusal and its code.
# Usage: extract_contained_windows.sh NATIVE WINDOWS_EXE STUB MODULE (a DLL with run_code)
set -euo pipefail
native=$(realpath "$1") windows=$(realpath "$2") stub=$(realpath "$3") module=$(realpath "$4")
. "$(dirname "$0")/../support/wine_scratch.sh"

mkdir -p "$work/app/lnk" "$work/outside"
cp "$module" "$work/app/main.dll"
printf 'evil' > "$work/app/lnk/evil.txt"
printf 'the canary beside the folder' > "$work/outside/canary.txt"
"$native" pack "$work/app" --main main.dll -o "$work/sample.exe" --stub "$stub" --quiet

status=0
fail() { echo "$1" >&2; status=1; }
outside_untouched() {
  [ "$(find "$work/outside" | sort | tr '\n' ' ')" = "$work/outside $work/outside/canary.txt " ] &&
    [ "$(cat "$work/outside/canary.txt")" = 'the canary beside the folder' ]
}
# extract into box, prepared by the given command; expects status and the stderr line
run_case() {
  local label=$1 prepare=$2 expected_status=$3 expected_line=$4
  rm -rf "$work/box"
  mkdir "$work/box"
  (cd "$work/box" && eval "$prepare")
  local got=0
  (cd "$work" && wine "$windows" extract sample.exe box) 2> "$work/err.txt" || got=$?
  local line
  line=$(tr -d '\r' < "$work/err.txt")
  if [ "$got" != "$expected_status" ] || [ "$line" != "$expected_line" ]; then
    fail "$label: expected status $expected_status and '$expected_line', got $got and '$line'"
  elif ! outside_untouched; then
    fail "$label: something was written outside the folder"
    ls -la "$work/outside" >&2
  else
    echo "$label: as expected"
  fi
}
run_case "a link to a folder outside on the way" 'ln -s ../outside lnk' 1 \
  "zorble-pack: refusing to extract 'lnk\\evil.txt': 'box\\lnk' is a link, not a folder"
run_case "a file on the way" 'printf file > lnk' 1 \
  "zorble-pack: refusing to extract 'lnk\\evil.txt': 'box\\lnk' is not a folder"
run_case "a link at a file's name" 'ln -s ../outside/canary.txt main.dll' 0 ""
if [ -L "$work/box/main.dll" ] || ! cmp -s "$module" "$work/box/main.dll"; then
  fail "a link at a file's name: it still stands, or the file is not the entry"
fi
# Wine's texts are its own, so the line is checked for a text of the system (not the
# packer's own words for a refusal) and the code, not for a wording.
got=0
(cd "$work" && wine "$windows" list 'refused<name.exe') 2> "$work/err.txt" || got=$?
line=$(tr -d '\r' < "$work/err.txt")
if [ "$got" = 1 ] &&
   [[ "$line" =~ ^"zorble-pack: can't read 'refused<name.exe': "[^\(\)]*[A-Za-z][^\(\)]*" (error 123)"$ ]] &&
   [[ "$line" != *"the system refused to open it"* ]]; then
  echo "a name the system refuses: its text and code"
else
  fail "a name the system refuses: expected status 1 and the system's text with (error 123), got $got and '$line'"
fi
exit $status
