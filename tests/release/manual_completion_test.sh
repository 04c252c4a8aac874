#!/usr/bin/env bash
# The .deb's manual page and bash completion against the packer's own usage texts: the
# page renders with man -l without a warning and has its sections; it names exactly the
# options that --help lists, and the completion offers exactly each command's options, so
# an option added to one and not the other fails here. Then a table of completions:
# commands, options, values and file arguments.
# Usage: manual_completion_test.sh RELEASE_DIR SOURCE_TOP
set -euo pipefail
release_without_wine=yes
. "$(dirname "$0")/release_files.sh"
unpack_deb
packer="$work/deb/usr/bin/zorble-pack"
page="$work/deb/usr/share/man/man1/zorble-pack.1.gz"
completion="$work/deb/usr/share/bash-completion/completions/zorble-pack"

# Compares two option lists, one per line, and names what is in only one of them.
same_options() {
  local what=$1 first=$2 second=$3
  if [ "$first" != "$second" ]; then
    echo "$what:" >&2
    diff <(echo "$first") <(echo "$second") >&2 || true
    fail "$what differ"
  fi
}

# The page renders, without a warning, with every section a manual page needs; a line
# wide enough that no word is broken.
man --warnings -l "$page" > /dev/null 2> "$work/man-warnings"
[ ! -s "$work/man-warnings" ] || fail "man -l warns: $(cat "$work/man-warnings")"
rendered=$(MANWIDTH=1000 man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS 'EXIT STATUS' FILES EXAMPLES; do
  grep -qx "$section" <<<"$rendered" || fail "the manual page has no $section section"
done
for command in $(help_commands "$packer"); do
  grep -qE "^ +$command " <<<"$rendered" || fail "the manual page does not describe '$command'"
done
grep -q "Zorble Onefile $version" <<<"$rendered" || fail "the manual page does not give version $version"
from_help=$(help_options "$packer")
[ "$(wc -l <<<"$from_help")" -ge 10 ] || fail "found only these options in --help: $from_help"
same_options "options in --help (<) and in the manual page (>)" "$from_help" \
  "$(options_in_text <<<"$rendered")"
echo "the manual page renders and names the $(wc -l <<<"$from_help") options of --help"

# The completion, in a bash with bash-completion loaded as an interactive shell has it.
completions() {
  bash -c '
    . /usr/share/bash-completion/bash_completion
    . "$1"
    cd "$2"
    line=$3
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line COMP_POINT=${#line}
    COMPREPLY=()
    _zorble_pack zorble-pack "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " " | sed "s/ $//"
    [ "$PWD" = "$2" ] || echo " (and the shell is left in $PWD)"
  ' completion "$completion" "$work/files" "$1"
}
mkdir -p "$work/files/app" "$work/files/other dir"
touch "$work/files/tool.exe" "$work/files/tool.ico" "$work/files/notes.txt"
mkdir -p "$work/files/app/lib"
touch "$work/files/app/main.dll" "$work/files/app/data.txt"

for command in $(help_commands "$packer"); do
  same_options "options of '$command' in its --help and --help itself (<) and completed (>)" \
    "$( { "$packer" "$command" --help | options_in_text; echo --help; } | sort -u)" \
    "$(completions "zorble-pack $command -" | tr ' ' '\n' | sort -u)"
done
same_options "commands in --help, --help and --version (<) and completed (>)" \
  "$( { help_commands "$packer"; echo --help; echo --version; } | sort)" \
  "$(completions "zorble-pack " | tr ' ' '\n' | sort)"

# line to complete | what it completes to
cases=(
  "zorble-pack li|list"
  "zorble-pack e|embed extract"
  "zorble-pack pack --ch|--checksum"
  "zorble-pack pack app --execution-level |asInvoker highestAvailable requireAdministrator"
  "zorble-pack pack app --level 2|2 20 21 22"
  "zorble-pack pack app --file-version |"
  "zorble-pack pack |app other dir"
  "zorble-pack pack app --main |lib main.dll"
  "zorble-pack pack --main |app other dir tool.exe"
  "zorble-pack pack app --icon |app other dir tool.ico"
  "zorble-pack pack app -o |app other dir tool.exe"
  "zorble-pack pack app --stub t|tool.exe tool.ico"
  "zorble-pack list |app other dir tool.exe"
  "zorble-pack verify t|tool.exe"
  "zorble-pack extract tool.exe |app other dir"
  "zorble-pack embed |app notes.txt other dir tool.exe tool.ico"
  "zorble-pack embed notes.txt -o |app other dir tool.exe"
)
for case in "${cases[@]}"; do
  line=${case%%|*} expected=${case#*|}
  got=$(completions "$line")
  [ "$got" = "$expected" ] || fail "'$line' completes to '$got', not '$expected'"
done
echo "bash completion: ${#cases[@]} cases, and every command's options"
