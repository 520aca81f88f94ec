#!/usr/bin/env bash
# Memory check of the REST server zav-rest on the loopback address: image
# streams are opened and dropped OPENS times (default 1000), PARALLEL at a
# time (default 2, the server's limit for image streams; more make the
# others answer 429 and spread the streams over more workers), each read
# for HOLD seconds (default 0.2), with the server's resident size sampled
# every STEP opens.
#
#   bash bench/rest-image-streams.sh [BUILD_DIR]
#
# BUILD_DIR (or $BUILD_DIR, default build-release) is a built release tree
# with zav-rest, simcam-demo and the simulated camera plug-in; this script
# builds nothing. The loop is bounded by OPENS; the script ends and removes
# everything it started. Exit status 0 when the resident size after the
# warm-up grew by at most MAX_GROWTH_KB (default 4096) to the end, 1 when
# it grew more, 2 when the run itself failed.
set -euo pipefail
cd "$(dirname "$0")/.."

SCRIPT=rest-image-streams.sh
BUILD_DIR=${1:-${BUILD_DIR:-build-release}}
OPENS=${OPENS:-1000}
HOLD=${HOLD:-0.2}
PARALLEL=${PARALLEL:-2}
STEP=${STEP:-100}
WARMUP=${WARMUP:-50}
MAX_GROWTH_KB=${MAX_GROWTH_KB:-4096}
# shellcheck source=bench/rest-bench-common.sh
source bench/rest-bench-common.sh
echo "zav-rest (pid $SERVER) on 127.0.0.1:$PORT, $OPENS image streams of $HOLD s, $PARALLEL at a time"

[ "$(curl -s --max-time 5 -X POST "$API/Start")" != "" ] || fail "POST Start got no answer"
[ "$(curl -s --max-time 5 -X POST "$API/EnableImageTransfer")" != "" ] ||
  fail "POST EnableImageTransfer got no answer"
sleep 2

# Opens and drops COUNT image streams, PARALLEL at a time; counts the bytes.
open_streams() {
  local count=$1 i j pids
  for ((i = 0; i < count; i += PARALLEL)); do
    pids=()
    for ((j = 0; j < PARALLEL; ++j)); do
      curl -s -N --max-time "$HOLD" "$API/StartRawImageDataStream" >>"$WORK/s$j.bin" 2>/dev/null &
      pids+=($!)
    done
    wait "${pids[@]}" 2>/dev/null || true
    # A dropped stream ends within a pass or two; give the slots back.
    sleep 0.02
  done
}

open_streams "$WARMUP"
sleep 0.5
RSS_START=$(status_field VmRSS)
THREADS_START=$(status_field Threads)
printf "%8s %12s %8s\n" opens "RSS (KiB)" threads
printf "%8s %12s %8s\n" 0 "$RSS_START" "$THREADS_START"
DONE=0
while [ "$DONE" -lt "$OPENS" ]; do
  open_streams "$STEP"
  DONE=$((DONE + STEP))
  printf "%8s %12s %8s\n" "$DONE" "$(status_field VmRSS)" "$(status_field Threads)"
done
sleep 0.5
RSS_END=$(status_field VmRSS)
MIB=$(cat "$WORK"/s*.bin 2>/dev/null | wc -c | awk '{ printf "%.1f", $1 / 1048576 }')
IMAGES=$(cat "$WORK"/s*.bin 2>/dev/null | grep -c '^data: ' || true)
GROWTH=$((RSS_END - RSS_START))
echo
echo "image events received: $IMAGES pictures, $MIB MiB"
echo "resident size after the warm-up: $RSS_START KiB; after $OPENS opens: $RSS_END KiB (growth $GROWTH KiB, goal <= $MAX_GROWTH_KB)"
[ "$IMAGES" -gt 0 ] || fail "no picture arrived on any stream"
if [ "$GROWTH" -le "$MAX_GROWTH_KB" ]; then
  echo "verdict: met"
  exit 0
fi
echo "verdict: MISSED"
exit 1
