#!/usr/bin/env bash
# Runs the writer sweep (tests/remote/WriterSweepTest.cpp) in full: every
# command of the shared-memory command table and every REST endpoint that
# writes a file, against a running server, without a fault and with its
# folder made unwritable, its file made unwritable and its file system full.
# The test command runs the sweep with failures put in through the atomic
# write's test seam only; this runs it as well with the system's own
# failures: immutable folders and files and a tmpfs filled to its last
# block, which need root (or CAP_LINUX_IMMUTABLE and CAP_SYS_ADMIN). Prints
# each sweep's table (writer, its files, the outcome under each failure)
# and what went wrong.
#
#   tools/fault-matrix/run-writer-sweep.sh [--rounds N] [build folder]
#
# The build folder (default build-asan) must have remote_tests built.
# --rounds repeats both sweeps N times (default 1). The exit status is 0
# when every run held.
set -uo pipefail
script=run-writer-sweep
. "$(dirname "$0")/common.sh"

rounds=1
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds)
      rounds=${2:?--rounds takes a number}
      shift 2 ;;
    *) break ;;
  esac
done

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-asan}
program=$(zav_test_program "$build" remote remote_tests) || exit 2
if [ "$(id -u)" -ne 0 ]; then
  echo "run-writer-sweep: not root: the sweep with the system's own failures will be skipped" >&2
fi

cd "$(dirname "$program")" || exit 2
ZAV_WRITER_SWEEP_REAL=1 "$program" --gtest_filter='WriterSweep.*' --gtest_repeat="$rounds" \
  2>&1 | grep -E '^(\||Writers |Commands |\[  (FAILED|PASSED|SKIPPED) |.*: Skipped$)|Failed$|\[[a-z ]+\] ' \
  | grep -v '^|---'
exit "${PIPESTATUS[0]}"
