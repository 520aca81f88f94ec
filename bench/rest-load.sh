#!/usr/bin/env bash
# Load benchmark of the REST server zav-rest on the loopback address: wrk
# against GET endpoints at 64 connections while 14 data streams are open,
# with the processing thread's frame rate, memory and threads watched.
#
#   bash bench/rest-load.sh [BUILD_DIR]
#
# BUILD_DIR (or $BUILD_DIR, default build-release) is a built release tree
# with zav-rest, simcam-demo and the simulated camera plug-in; this script
# builds nothing. It writes a demo unit into a temporary home folder, starts
# zav-rest on a free loopback port, starts tracking, measures the frame rate
# without load, opens 14 data streams, runs wrk against each endpoint for
# $DURATION (default 10s, at least 8s), measures the frame rate under load
# (during the GetSingleMeasurement run), compares the server's memory before
# and after the runs and its thread count before the load and once the load
# has been over for the workers' idle time, prints a summary with the
# targets and ends and removes everything it started. Exit status 0 when every
# target is met, 1 when one is missed, 2 when the run itself failed.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-${BUILD_DIR:-build-release}}
DURATION=${DURATION:-10s}
CONNECTIONS=64
THREADS=4
STREAMS=14
ENDPOINTS=(GetSingleMeasurement GetVersionInfo GetMeasuredFramerate)

# Targets.
MIN_RPS=10000     # requests per second for GetSingleMeasurement
MAX_P99_MS=10     # p99 latency in milliseconds
MIN_FPS_RATIO=0.95
MAX_RSS_GROWTH_KB=4096 # allocator noise; a leak per request grows far more
# The worker pool grows on demand to the requests served at once and lets a
# worker go once it has had no work for the idle time (60 s): a count taken
# right after the load shows how far the pool grew, not a leak. Threads are
# held against the count before the load once the load has been over for
# longer than the idle time (IDLE_WAIT seconds at most).
IDLE_WAIT=${IDLE_WAIT:-90}

if ! command -v wrk >/dev/null; then
  echo "rest-load.sh: wrk is not installed (bash scripts/install-deps.sh)" >&2
  exit 2
fi
# Starts zav-rest on a free loopback port (SERVER, PORT, API, WORK) and ends
# it and every process in CHILD_PIDS on exit.
SCRIPT=rest-load.sh
source bench/rest-bench-common.sh
echo "zav-rest (pid $SERVER) on 127.0.0.1:$PORT, wrk $THREADS threads, $CONNECTIONS connections, $DURATION per endpoint"

# The first number after the given JSON key.
number() { grep -o "\"$1\" *: *[-0-9.eE+]*" | sed -n '1{s/.*: *//;p}' || true; }

# Mean of the measured frame rate over five samples a second apart, and how
# many samples got an answer ("mean/answered"); samples that got no answer
# in time, or after the optional process WHILE_PID ended, are left out.
frame_rate() {
  local total=0 answered=0 value while_pid=${1:-}
  for _ in 1 2 3 4 5; do
    sleep 1
    if [ -n "$while_pid" ] && ! kill -0 "$while_pid" 2>/dev/null; then break; fi
    value=$(curl -s --max-time 3 "$API/GetMeasuredFramerate" | number MeasuredFramerate)
    [ -n "$value" ] || continue
    total=$(awk -v a="$total" -v b="$value" 'BEGIN { print a + b }')
    answered=$((answered + 1))
  done
  awk -v t="$total" -v n="$answered" 'BEGIN { printf "%.2f/%d", (n > 0 ? t / n : 0), n }'
}
fps() { echo "${1%/*}"; }


[ "$(curl -s --max-time 5 -X POST "$API/Start")" != "" ] || fail "POST Start got no answer"
sleep 3
IDLE_FPS=$(frame_rate)
THREADS_IDLE=$(status_field Threads)

for i in $(seq 1 "$STREAMS"); do
  curl -s -N --max-time 600 "$API/StartTrackerDataStream" > >(wc -c >"$WORK/stream$i.bytes") &
  CHILD_PIDS+=($!)
done
sleep 2
for i in $(seq 1 "$STREAMS"); do
  kill -0 "${CHILD_PIDS[$((i - 1))]}" 2>/dev/null || fail "data stream $i ended at once"
done
EXTRA=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$API/StartTrackerDataStream" || true)
[ "$EXTRA" = "429" ] || echo "rest-load.sh: warning: a 15th stream answered $EXTRA, not 429" >&2

# A short warm-up, with frame-rate samples beside wrk as in the measured
# run, so that the start sample sees the server's steady state (its worker
# pool grows on demand to the connections open at once).
wrk -t"$THREADS" -c"$CONNECTIONS" -d3s "$API/GetSingleMeasurement" >/dev/null &
WRK=$!
sleep 1
frame_rate "$WRK" >/dev/null
wait "$WRK" || fail "wrk failed in the warm-up"
STREAM_FPS_BEFORE=$(frame_rate)
RSS_START=$(status_field VmRSS)
THREADS_START=$(status_field Threads)

declare -A RPS P99 ERRORS
for endpoint in "${ENDPOINTS[@]}"; do
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "$API/$endpoint" >"$WORK/wrk-$endpoint.txt" &
  WRK=$!
  if [ "$endpoint" = GetSingleMeasurement ]; then
    # The frame rate while wrk runs (its samples take their turn with wrk's requests).
    sleep 1
    LOAD_FPS=$(frame_rate "$WRK")
  fi
  wait "$WRK" || fail "wrk failed against $endpoint"
  RPS[$endpoint]=$(awk '/^Requests\/sec:/ { print $2 }' "$WORK/wrk-$endpoint.txt")
  # wrk prints the percentile with its unit (us, ms or s).
  P99[$endpoint]=$(awk '$1 == "99%" {
      v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v);
      if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000;
      printf "%.2f", v }' "$WORK/wrk-$endpoint.txt")
  # Answers carry their length and keep their connection open, so every
  # socket error (connect, read, write, timeout) is a failure.
  ERRORS[$endpoint]=$(awk '
      /Socket errors:/ { gsub(/,/, ""); errors += $4 + $6 + $8 + $10 }
      /Non-2xx or 3xx responses:/ { errors += $5 }
      END { print errors + 0 }' "$WORK/wrk-$endpoint.txt")
done
AFTER_FPS=$(frame_rate)
RSS_END=$(status_field VmRSS)
THREADS_END=$(status_field Threads)

# Every stream should still be open after the load; close them and count their bytes.
for i in $(seq 1 "$STREAMS"); do
  kill -0 "${CHILD_PIDS[$((i - 1))]}" 2>/dev/null || echo "rest-load.sh: data stream $i ended during the load" >&2
done
curl -s -o /dev/null --max-time 5 -X POST "$API/CloseStreams"
for pid in "${CHILD_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
CHILD_PIDS=()
sleep 0.5
STREAM_MB=$(cat "$WORK"/stream*.bytes 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s / 1048576 }')

# Threads once the workers made for the load have had time to retire.
THREADS_RETIRED=$(status_field Threads)
for _ in $(seq 1 "$IDLE_WAIT"); do
  [ "$THREADS_RETIRED" -le "$THREADS_IDLE" ] && break
  sleep 1
  THREADS_RETIRED=$(status_field Threads)
done

RATIO=$(awk -v l="$(fps "$LOAD_FPS")" -v i="$(fps "$IDLE_FPS")" \
  'BEGIN { if (i > 0) printf "%.3f", l / i; else print 0 }')

MISSED=0
# One line of the target table; CONDITION is an awk expression.
row() {
  local name=$1 measured=$2 goal=$3 condition=$4 verdict=met
  if [ "$(awk "BEGIN { print ($condition) ? 1 : 0 }")" != 1 ]; then
    verdict=MISSED
    MISSED=1
  fi
  printf "%-44s %-22s %-12s %s\n" "$name" "$measured" "$goal" "$verdict"
}

echo
echo "Measured frame rate (GetMeasuredFramerate, mean/answered samples of 5):"
echo "  without load:                         $IDLE_FPS"
echo "  with $STREAMS data streams, before wrk:     $STREAM_FPS_BEFORE"
echo "  during wrk against GetSingleMeasurement: $LOAD_FPS"
echo "  after the wrk runs:                   $AFTER_FPS"
echo "Data received by the $STREAMS streams: $STREAM_MB MiB"
echo
printf "%-28s %14s %12s %8s\n" "endpoint" "requests/s" "p99 (ms)" "failures"
for endpoint in "${ENDPOINTS[@]}"; do
  printf "%-28s %14s %12s %8s\n" "$endpoint" "${RPS[$endpoint]:-?}" "${P99[$endpoint]:-?}" "${ERRORS[$endpoint]:-?}"
done
echo
TOTAL_ERRORS=0
for endpoint in "${ENDPOINTS[@]}"; do TOTAL_ERRORS=$((TOTAL_ERRORS + ${ERRORS[$endpoint]:-1})); done
RSS_GROWTH=$((RSS_END - RSS_START))
printf "%-44s %-22s %-12s %s\n" "target" "measured" "goal" "verdict"
SINGLE_RPS=${RPS[GetSingleMeasurement]:-0}
row "GetSingleMeasurement requests/s" "$SINGLE_RPS" "> $MIN_RPS" "$SINGLE_RPS > $MIN_RPS"
for endpoint in "${ENDPOINTS[@]}"; do
  p99=${P99[$endpoint]:-1e9}
  row "$endpoint p99 latency (ms)" "$p99" "< $MAX_P99_MS" "$p99 < $MAX_P99_MS"
done
row "failed requests (socket errors, non-2xx)" "$TOTAL_ERRORS" "0" "$TOTAL_ERRORS == 0"
row "frame rate under load / without load" "$RATIO ($LOAD_FPS)" ">= $MIN_FPS_RATIO" "$RATIO >= $MIN_FPS_RATIO"
row "server RSS growth over the run (KiB)" "$RSS_START -> $RSS_END" "<= +$MAX_RSS_GROWTH_KB" \
  "$RSS_GROWTH <= $MAX_RSS_GROWTH_KB"
echo "(server threads over the run, as the pool grew: $THREADS_START -> $THREADS_END)"
row "server threads once idle again" "$THREADS_IDLE -> $THREADS_RETIRED" "no growth" \
  "$THREADS_RETIRED <= $THREADS_IDLE"
exit "$MISSED"
