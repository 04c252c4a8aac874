# Sourced by the shell tests: makes $work, a scratch folder removed at exit, and exports
# WINEPREFIX: ZORBLE_WINEPREFIX when it is set, else a prefix of the test's own in $work
# (its wineserver stopped at exit).
work=$(mktemp -d)
own_prefix=""
wine_scratch_cleanup() {
  if [ -n "$own_prefix" ]; then WINEPREFIX="$own_prefix" wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap wine_scratch_cleanup EXIT
if [ -z "${ZORBLE_WINEPREFIX:-}" ]; then
  own_prefix="$work/wineprefix"
  WINEPREFIX="$own_prefix" WINEDEBUG=-all wineboot -i >/dev/null 2>&1
  ZORBLE_WINEPREFIX="$own_prefix"
fi
export WINEPREFIX="$ZORBLE_WINEPREFIX" WINEDEBUG=-all
