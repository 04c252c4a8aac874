#!/usr/bin/env bash
# Two releases of one commit, made by scripts/release in two folders from builds of their
# own, must hold the same files byte for byte; and no binary of them may name a folder of
# the machines that built them. On a difference it says which members of the .deb or the
# .zip differ. Usage: reproducible.sh RELEASE_A RELEASE_B FOLDER... (the folders that must
# not appear: the source checkouts and the release build trees)
set -euo pipefail
first=$1 second=$2
shift 2
fail() { echo "reproducible.sh: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names() { (cd "$1" && find . -type f | sort); }
[ -n "$(names "$first")" ] || fail "no release in $first"
[ "$(names "$first")" = "$(names "$second")" ] ||
  fail "the releases hold different files: $(names "$first" | tr '\n' ' ')/ $(names "$second" | tr '\n' ' ')"

# The members of a package, one line each with its digest, as a guide to what differs.
members() {
  local package=$1 into=$2
  mkdir -p "$into"
  case "$package" in
    *.deb) dpkg-deb -x "$package" "$into/data" && dpkg-deb -e "$package" "$into/control" ;;
    *.zip) unzip -q "$package" -d "$into" ;;
  esac
  (cd "$into" && find . -type f -exec sha256sum {} + | sort -k2)
}

status=0
while read -r name; do
  if cmp -s "$first/$name" "$second/$name"; then
    echo "${name#./}: identical ($(stat -c %s "$first/$name") bytes)"
    continue
  fi
  status=1
  echo "${name#./}: the two releases differ" >&2
  case "$name" in
    *.deb | *.zip)
      diff <(members "$first/$name" "$work/a/$name") <(members "$second/$name" "$work/b/$name") >&2 ||
        true
      if [ "${name##*.}" = zip ]; then
        diff <(zipinfo -v "$first/$name" | grep -v '^Archive:') \
             <(zipinfo -v "$second/$name" | grep -v '^Archive:') | head -60 >&2 || true
      fi
      ;;
  esac
done < <(names "$first")

# Every file of either release's packages, searched for the folders the builds ran in.
side=0
for release in "$first" "$second"; do
  side=$((side + 1))
  for package in "$release"/*.deb "$release"/*.zip; do
    unpacked="$work/search/$side-$(basename "$package")"
    members "$package" "$unpacked" > /dev/null
    for folder in "$@"; do
      if found=$(grep -rlaF "$folder" "$unpacked"); then
        echo "$(basename "$package") names the build folder $folder in: ${found//$unpacked\//}" >&2
        status=1
      fi
    done
  done
done
[ "$status" = 0 ] && echo "no build folder named in any packed file"
exit $status
