#!/usr/bin/env bash
# Runs every cell of the fault matrix (tests/shell/FaultMatrixTest.cpp: the
# real zav-server and zav-client crossed event by moment) on a virtual X
# server and prints its table: cell, PASS or FAIL, what failed. The test
# command runs only the quick cells; this runs them all (about a minute a
# cell; --shard I/N runs every N-th of them, so that N runs share them).
#
#   tools/fault-matrix/run-matrix.sh [--inject FAULT] [--shard I/N] [build folder] [cell name pattern]
#
# The build folder (default build-asan) must have shell_tests built; the
# pattern (a GoogleTest filter on the cell names, default all) picks cells.
# With ZAV_FAULT_MATRIX_LOGS=1 every cell's logs (the block's timeline, the
# client's output and boxes, the server's output) come before the table.
# The exit status is 0 when every cell passed.
#
# Run on every cell (no pattern, no fault put back), it also runs the whole
# main-thread sweep of zav-client (tools/fault-matrix/run-client-sweep.sh,
# on the same shard) after the matrix and prints its table; the status is
# then 0 when both passed.
#
# --inject puts a fault back, to show which cells catch it (the matrix's
# proof). Into zav-client, through the preloaded library
# tests/shell/faults/ClientFaultShim.c (which acts in zav-client alone), each
# started at the cell's confirmed moment, which the cell then holds past
# every bound before its event; times count from that moment: crash:S
# (zav-client dies of SIGSEGV S seconds after), freeze:B:P (its main loop
# blocks B seconds in every P), drop-dtrack (its DTrack datagrams are
# dropped), stale-dtrack:S (from S seconds on its DTrack datagrams carry
# the targets of an earlier frame, their stamps fresh), stale-block:S (from
# S seconds on, every target slot it writes into its output block carries
# that slot's pose of then, its stamp fresh), stale-rotation:S (from S
# seconds on, the block's and DTrack's targets keep their rotation of then,
# positions and stamps fresh), late-pose:D (the block's and DTrack's
# targets carry their pose of D seconds before, stamps fresh),
# connected-held (the block's connected word put back to 1 after the
# unit's loss), quit:S (S seconds after, zav-client ends cleanly by
# itself, saying nothing), skip-settings (the settings file's save is
# skipped and reported done), drop-setting:KEY (the settings file saved
# without KEY's line), swap-dtrack, swap-vrpn, swap-block-names (targets 1
# and 2 carry each other's id in DTrack, sensor number in VRPN, name in
# the block), swap-log-columns (the track log's first two target columns
# carry each other's pose), valid-after-loss (the lost unit's last poses
# set valid again for 2 s once the connected word dropped), held-block:H:P
# (every P seconds the block's poses held H seconds, their stamps fresh),
# log-drop-last (the track log's last write lost), log-not-relative (its
# stamps 1000 s late), log-offset:MM (its positions MM millimetres off).
# Into zav-server: lost-save-answer (it stores the trained model but its
# answer never goes), model-id (the ID set for a model is stored one
# higher), model-marker (a trained model's first point stored 5 mm off).
set -uo pipefail
script=run-matrix
. "$(dirname "$0")/common.sh"

inject=
shard=
while [ $# -gt 0 ]; do
  case "$1" in
    --inject)
      inject=${2:?--inject takes a fault}
      shift 2 ;;
    --shard)
      shard=${2:-}
      zav_shard "$shard"
      shift 2 ;;
    *) break ;;
  esac
done

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-asan}
pattern=${2:-*}
program=$(zav_test_program "$build" shell shell_tests) || exit 2

case "$inject" in
  '') ;;
  lost-save-answer) export ZAV_SERVER_DROP_REPLY=2 ;;
  model-id) export ZAV_SERVER_MODEL_FAULT=id ;;
  model-marker) export ZAV_SERVER_MODEL_FAULT=marker ;;
  crash:* | freeze:* | drop-dtrack | stale-dtrack:* | stale-block:* | stale-rotation:*) ;&
  late-pose:* | connected-held | quit:* | skip-settings | drop-setting:* | swap-dtrack) ;&
  swap-vrpn | swap-block-names | swap-log-columns | valid-after-loss | held-block:*) ;&
  log-drop-last | log-not-relative | log-offset:*)
    shim=$build/tests/shell/libzav_client_fault_shim.so
    if [ ! -f "$shim" ]; then
      echo "run-matrix: no $shim: build the zav_client_fault_shim target first" >&2
      exit 2
    fi
    export LD_PRELOAD=$shim ZAV_CLIENT_FAULT=$inject ;;
  *)
    echo "run-matrix: no such fault: $inject" >&2
    exit 2 ;;
esac

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Each of the pattern's ':'-separated parts names cells.
filter=$(zav_filter "$pattern" Cells/FaultMatrixTest.InvariantsHold/)
ZAV_FAULT_MATRIX=all "$root/scripts/with-xvfb.sh" "$program" \
  --gtest_filter="$filter" >"$log" 2>&1
status=$?

if [ "${ZAV_FAULT_MATRIX_LOGS:-}" = 1 ]; then
  cat "$log"
fi
printf '%-34s %-5s %s\n' cell result "what failed"
grep '^matrix|' "$log" | while IFS='|' read -r _ cell result failures; do
  printf '%-34s %-5s %s\n' "$cell" "$result" "${failures:--}"
done
passed=$(grep -c '^matrix|[^|]*|PASS|' "$log")
cells=$(grep -c '^matrix|' "$log")
echo "$passed of $cells cells passed"
if [ "$cells" -eq 0 ]; then
  tail -n 40 "$log" >&2
  exit 1
fi
if [ -z "$inject" ] && [ "$pattern" = '*' ]; then
  echo
  "$root/tools/fault-matrix/run-client-sweep.sh" ${shard:+--shard "$shard"} "$build" || status=1
fi
exit "$status"
