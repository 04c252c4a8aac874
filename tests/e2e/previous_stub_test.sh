#!/usr/bin/env bash
# Payloads across launcher generations: the earlier single-threaded launcher (built from
# this clone's history by scripts/previous-build) runs a payload of several frames, and this
# launcher runs the earlier packer's payload of one frame; each unpacks the same files, byte
# for byte, as the folder that was packed. The packer's --frames 1 gives exactly the earlier
# packer's executable. Skips (status 77) where the earlier commit is not in the clone.
# Usage: previous_stub_test.sh SOURCE_DIR PACKER STUB REPORT_MODULE SAMPLE_APP_DIR
set -euo pipefail
top=$1 packer=$2 stub=$3 module=$4 sample=$5
. "$(dirname "$0")/../support/wine_scratch.sh"
fail() { echo "previous_stub_test: $*" >&2; exit 1; }

status=0
previous=$("$top/scripts/previous-build") || status=$?
if [ "$status" -eq 3 ]; then
  echo "previous_stub_test: skipped, the earlier commit is not in this clone"
  exit 77
fi
[ "$status" -eq 0 ] || fail "the earlier stub and packer could not be built"

# The corpora: the sample application; a bundle of three frames whose entries cross the
# frame boundaries (a large text file, random bytes, many small files, empty ones, deep
# folders); the report module as the main module of each.
make_corpora() {
  mkdir -p "$work/corpora/sample" "$work/corpora/frames/deep/a/b/c/d"
  cp -r "$sample"/. "$work/corpora/sample/"
  cp "$module" "$work/corpora/sample/app.dll"
  local frames="$work/corpora/frames"
  cp "$module" "$frames/app.dll"
  seq 1 9000000 >"$frames/numbers.txt"
  head -c 3000000 /dev/urandom >"$frames/random.bin"
  for i in $(seq 1 200); do
    seq "$i" 7 $((i * 900)) >"$frames/deep/a/small_$i.txt"
  done
  : >"$frames/empty.txt"
  : >"$frames/deep/a/b/c/d/empty.bin"
  seq 1 2000000 >"$frames/deep/a/b/c/d/tail.txt"
}

# Runs exe until its application has reported, compares the target directory with the
# corpus while the application waits, then lets it end: status 0, directory gone.
run_and_compare() {
  local exe=$1 corpus=$2 label=$3
  local go="$work/go-$label" log="$work/run-$label.log"
  rm -f "$go"
  wine "$exe" "wait-for=$(winepath -w "$go")" >"$log" 2>&1 &
  local pid=$! waited=0
  until grep -q '^pid=' "$log" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
    [ "$waited" -lt 600 ] || fail "$label: the application did not start: $(cat "$log")"
  done
  local target
  target=$(winepath -u "$(sed -n 's/^module=//p' "$log" | tr -d '\r' | sed 's/\\app\.dll$//')")
  diff -r "$corpus" "$target" >"$work/diff-$label.txt" ||
    fail "$label: the unpacked files differ from the corpus: $(head -5 "$work/diff-$label.txt")"
  touch "$go"
  local run_status=0
  wait "$pid" || run_status=$?
  [ "$run_status" -eq 0 ] || fail "$label: ended with $run_status: $(cat "$log")"
  [ ! -e "$target" ] || fail "$label: the target directory $target is left after the run"
}

make_corpora
for corpus in sample frames; do
  source="$work/corpora/$corpus"
  out="$work/out-$corpus"
  mkdir -p "$out"
  "$previous/zorble-pack" pack "$source" --main app.dll -o "$out/earlier.exe" \
    --stub "$previous/zorble-launcher.exe" --quiet
  "$packer" pack "$source" --main app.dll -o "$out/one-frame.exe" \
    --stub "$previous/zorble-launcher.exe" --quiet --frames 1
  cmp -s "$out/earlier.exe" "$out/one-frame.exe" ||
    fail "$corpus: --frames 1 differs from the earlier packer's executable"
  "$packer" pack "$source" --main app.dll -o "$out/frames-in-earlier.exe" \
    --stub "$previous/zorble-launcher.exe" --quiet
  "$previous/zorble-pack" pack "$source" --main app.dll -o "$out/earlier-in-this.exe" \
    --stub "$stub" --quiet 2>/dev/null ||
    "$packer" pack "$source" --main app.dll -o "$out/earlier-in-this.exe" --stub "$stub" \
      --quiet --frames 1
  "$packer" pack "$source" --main app.dll -o "$out/frames-in-this.exe" --stub "$stub" --quiet
  # The earlier stub's descriptor has no launch settings and other data behind it: sound.
  for exe in earlier frames-in-earlier; do
    "$packer" verify "$out/$exe.exe" >/dev/null || fail "$corpus-$exe: verify does not call it sound"
  done
  for exe in earlier frames-in-earlier earlier-in-this frames-in-this; do
    run_and_compare "$out/$exe.exe" "$source" "$corpus-$exe"
  done
  echo "$corpus: the same files in all four runs"
done
