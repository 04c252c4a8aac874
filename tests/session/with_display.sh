#!/bin/sh
# Runs the session-end tests: the case with a display under a virtual X display from
# xvfb-run, the case without one with no display at all (Wine hands DISPLAY on to the
# processes it starts, so the case cannot share the display's run); the progress window's
# tests under a display of their own. Where Xvfb cannot
# start, says so and runs only the case without a display.
set -eu
program=$1
export WINEPREFIX="$ZORBLE_WINEPREFIX" WINEDEBUG=-all
status=0
env -u DISPLAY wine "$program" --gtest_filter='SessionEnd.WithoutADisplay*' || status=1
if command -v xvfb-run >/dev/null 2>&1 && xvfb-run -a true >/dev/null 2>&1; then
  xvfb-run -a wine "$program" --gtest_filter='SessionEnd.WithADisplay*' || status=1
  xvfb-run -a wine "$program" --gtest_filter='ProgressWindow.*' || status=1
else
  echo "session end with a display: skipped, Xvfb cannot start here"
fi
exit $status
