#!/bin/sh
# tool_tree.sh REPORT HOW [COMMAND...]
# A launcher in the tool's place, as an installation may have one: it starts
# a helper (its child, in its process group), and the helper a daemon in a
# session of its own (the launcher's grandchild). Each writes "<role> <pid>"
# to REPORT. Once both have, the launcher writes "ready" and ends as HOW
# says: "exit:N"; "wait" (until a signal ends it); "run" (runs COMMAND, the
# real tool, as its child and ends with its status); "ignore-term" and
# "run-ignore-term" (as "wait" and "run", with SIGTERM ignored).
report=$1
how=$2
shift 2
sh -c 'setsid sh -c '\''echo "grandchild $$" >> "$1"; exec sleep 100000'\'' sh "$1" &
       echo "child $$" >> "$1"
       exec sleep 100000' sh "$report" &
until grep -q '^child ' "$report" 2>/dev/null && grep -q '^grandchild ' "$report"; do
  sleep 0.01
done
case $how in
*ignore-term) trap '' TERM ;;
esac
echo ready >> "$report"
case $how in
exit:*) exit "${how#exit:}" ;;
run*) "$@" ;;
*) exec sleep 100000 ;;
esac
