# Sourced by the tests of published programs: fetch_or_skip TEST FETCH_SCRIPT runs the
# fetch script; when the registry can't be reached (its status 3) the test is reported as
# skipped (status 77), and any other failure fails it.
fetch_or_skip() {
  local test=$1 fetch=$2 status=0
  "$fetch" || status=$?
  if [ "$status" -eq 3 ]; then
    echo "$test: skipped, the registry can't be reached ($(basename "$fetch"))"
    exit 77
  fi
  [ "$status" -eq 0 ] || { echo "$test: $(basename "$fetch") failed" >&2; exit 1; }
}
