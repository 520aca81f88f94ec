#!/usr/bin/env bash
# Runs the whole main-thread sweep (tests/shell/MainLoopSweepZavServerTest.cpp:
# the real zav-server stopped right after taking each command the desktop
# client sends, at each moment it sends it) on a virtual X server and prints
# its table: moment, command, PASS or FAIL, the slowest answer of the
# client's main loop while the server stood stopped and how long SIGTERM
# took to end the client. The test command runs only the quick steps and
# the census; this runs every step (15 to 25 s each; --shard I/N runs
# every N-th of them, so that N runs share them). A step that never got the
# server to stop inside its command (its moment not reached, the command
# not taken) is in the table as UNREACHED and counts as not passed.
#
#   tools/fault-matrix/run-client-sweep.sh [--shard I/N] [build folder] [step name pattern]
#
# The build folder (default build-asan) must have shell_tests built; the
# pattern (a GoogleTest filter on the step names such as EditTab_7, default
# all) picks steps. With ZAV_CLIENT_SWEEP_LOGS=1 the failed steps' logs (the
# client's output and boxes, the server's output) come before the table.
# With ZAV_CLIENT_SWEEP_STACKS=1 as well, a client that has not ended by the
# bound after SIGTERM has its threads' stacks (gdb) in those logs.
# The exit status is 0 when every step passed.
set -uo pipefail
script=run-client-sweep
. "$(dirname "$0")/common.sh"

while [ $# -gt 0 ]; do
  case "$1" in
    --shard)
      zav_shard "${2:-}"
      shift 2 ;;
    *) break ;;
  esac
done

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-asan}
pattern=${2:-*}
program=$(zav_test_program "$build" shell shell_tests) || exit 2

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Each of the pattern's ':'-separated parts names steps.
filter=$(zav_filter "$pattern" Steps/MainLoopSweepZavServerTest.MainLoopAnswersAndTermEnds/)
ZAV_CLIENT_SWEEP=all "$root/scripts/with-xvfb.sh" "$program" --gtest_filter="$filter" >"$log" 2>&1
status=$?

if [ "${ZAV_CLIENT_SWEEP_LOGS:-}" = 1 ]; then
  cat "$log"
fi
printf '%-14s %-7s %-9s %s\n' moment command result "slowest answer, SIGTERM to end"
grep '^sweep|' "$log" | while IFS='|' read -r _ moment command result slowest ended; do
  printf '%-14s %-7s %-9s %s, %s\n' "$moment" "$command" "$result" "$slowest" "$ended"
done
passed=$(grep -c '^sweep|[^|]*|[^|]*|PASS|' "$log")
steps=$(grep -c '^sweep|' "$log")
echo "$passed of $steps steps passed"
if [ "$steps" -eq 0 ]; then
  tail -n 40 "$log" >&2
  exit 1
fi
exit "$status"
