#!/bin/sh
# Runs a program with a system tray on the X display it is given (xvfb-run
# provides the display): a tray program docked at the top right, ended
# when the program ends.
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
  --transparent false --tint 0x505050 --SetDockType true --expand false &
tray=$!
"$@"
status=$?
kill $tray 2>/dev/null
wait $tray 2>/dev/null
exit $status
