#!/usr/bin/env bash
# Hostile-load check of the REST server zav-rest on the loopback address.
#
#   bash bench/rest-slow-clients.sh [BUILD_DIR]
#   bash bench/rest-slow-clients.sh --thousand [BUILD_DIR]
#   bash bench/rest-slow-clients.sh --mode MODE [--clients N] [--cores LIST] [BUILD_DIR]
#
# Without a mode: CLIENTS (default 200) slow clients each send a request
# head a byte a second, reconnecting whenever the server drops them, for
# DURATION seconds (default 20); meanwhile GetVersionInfo is asked every
# 100 ms on a new connection (goal: every answer within MAX_MS).
#
# --thousand: 1,000 such clients; once they are connected, PROBES (default
# 10) GetVersionInfo requests half a second apart, and the figure is their
# median answer time (goal: within MAX_MS).
#
# --mode MODE: clients of one hostile kind (bench/rest-hostile-clients.py
# describes them; --clients N, default 1,000 or the count the mode names)
# for DURATION (default 30) seconds beside two probes, each on connections
# of its own: GetVersionInfo every 100 ms and a 60 KiB SetExposure upload
# sent at full speed every 500 ms, each due at its time whether or not the
# last was answered (the time of each counts from then). The figures: for each probe its answers
# 200, 503, other and none, and the 200 answers' p50, p99 and max; how many
# clients were connected at most against how many were asked for, and what
# they were answered; the server's threads and resident size before (once
# two data streams held at once have made the workers the server keeps
# idle), at their peak during the load and after it, once the threads are
# back to their count before or AFTER (default 75, beyond the workers' 60 s
# idle time) seconds have passed. Goals: every small probe answered 200 with
# the p99 within MAX_MS, every kind of upload answered 200 in 95 % of tries
# at least, the threads back to their count before (and the two idle workers
# that the quick requests' own pool keeps once a load has made them: quick
# requests go to that pool only when no other worker is free, which no
# warm-up can bring about), and the peak resident size within RSS_GOAL_MB
# (default 64) of the size before.
# MODE is one of
#   head, pipelined, long-head, slow-body, never-reading, chunked-trickle,
#   chunked-past, bad-heads (1,000 clients each)
#   medium-holders   (2,500) POST heads with Content-Length: 65536 and 20 KiB
#                    of body, reopened when refused
#   burst-stall      (1,000) 190 KB of a chunked POST at once and then
#                    nothing, reopened when refused, RAMP (default 300) new
#                    connections a second at most; beside them the upload
#                    probe is also sent at each pace of UPLOAD_PACES
#                    (default 500000 1000000 2000000 bytes a second);
#                    KEEP_REFUSED (seconds) keeps each refused connection
#                    open until the server closes it or that time is up
#   turns-flood      (800) keep-alive connections, each a GET and then a
#                    whole 59.5 KiB POST, beside 200 bad-heads clients
#   keep-alive-burst (5,000) whole requests at once on keep-alive
#                    connections, a burst a second or so
#   idle-keep-alive  (2,000) idle keep-alive connections, reconnecting at
#                    each close
#   all              (5,000) every attacker at once, a fifth each of
#                    medium-holders, head, never-reading, bad-heads and
#                    keep-alive-burst
#   empty-objects    (64) keep-alive connections each sending a SetExposure
#                    whose body is 21,845 empty objects, again at each answer
#   zero-padded      (300) the same with a 59.5 KiB SetExposure padded with an
#                    array of zeros
#   uploads          (500) valid 59.5 KiB SetExposure saves (padded with
#                    blanks), each on a new connection, reopened when
#                    answered: every one calls the tracker
#   uploads-refused  (500) the same with the key misspelt, refused before
#                    the tracker (what the uploads cost without the saves)
#   (keep-alive-burst and idle-keep-alive also time a busy keep-alive client,
#   wrk on one connection, when wrk is installed)
#   slowhttptest-headers, slowhttptest-bodies, slowhttptest-read,
#   slowhttptest-range
#                    Debian's slowhttptest (slow headers, slow bodies, slow
#                    reading with pipelined requests, range requests) with
#                    N connections, opened at N/2 a second
#   turns-beside-stream
#                    no slow clients: ROUNDS (default 10) rounds in which one
#                    keep-alive client (wrk, one connection) sends
#                    GetVersionInfo back to back for 5 s while other clients
#                    open STREAMS (default 14, the server's limit) data
#                    streams from half a second in, 100 ms apart, and hold
#                    each for 3 s; the figure is each round's longest answer
#                    time (goal: within MAX_MS in every round), beside the
#                    two probes
#
# --cores LIST: the server, the clients and the probes all run on the CPUs
# LIST (taskset, e.g. 0,1: two shared cores); with SERVER_CORES set (e.g.
# SERVER_CORES=0,1 --cores 2,3) the server runs on those CPUs instead.
#
# RCVBUF (bytes, default the system's) sets each of our own clients' receive
# buffer; with never-reading it is what the client's system takes unread
# (up to net.core.rmem_max without privilege).
#
# BUILD_DIR (or $BUILD_DIR, default build-release) is a built release tree
# with zav-rest, simcam-demo and the simulated camera plug-in; this script
# builds nothing. Every load goes to 127.0.0.1 only (from source addresses in
# 127.0.0.0/8), is bounded by DURATION and ends by itself; the script ends
# and removes everything it started. The soft limit on open files is raised
# to the hard one (the clients and the server each need one per connection).
# Exit status 0 when the goals are met, 1 when not, 2 when the run itself
# failed. Example: bash bench/rest-slow-clients.sh --mode medium-holders
# --clients 5000 --cores 0,1
set -euo pipefail
cd "$(dirname "$0")/.."

SCRIPT=rest-slow-clients.sh
OWN_MODES="head pipelined long-head slow-body never-reading chunked-trickle chunked-past"
OWN_MODES="$OWN_MODES medium-holders burst-stall bad-heads turns-flood keep-alive-burst"
OWN_MODES="$OWN_MODES idle-keep-alive all empty-objects zero-padded uploads uploads-refused"
TOOL_MODES="slowhttptest-headers slowhttptest-bodies slowhttptest-read slowhttptest-range"
ARGS=("$@")
THOUSAND=0
MODE=""
CORES=""
CLIENTS_ASKED=""
while [ $# -gt 0 ]; do
  case "$1" in
    --thousand) THOUSAND=1 ;;
    --mode)
      MODE=${2:-}
      shift
      ;;
    --clients)
      CLIENTS_ASKED=${2:-}
      shift
      ;;
    --cores)
      CORES=${2:-}
      shift
      ;;
    -*)
      echo "$SCRIPT: unknown option $1" >&2
      exit 2
      ;;
    *) BUILD_DIR=$1 ;;
  esac
  shift
done
BUILD_DIR=${BUILD_DIR:-build-release}
if [ -n "$MODE" ] && ! [[ " $OWN_MODES $TOOL_MODES turns-beside-stream " == *" $MODE "* ]]; then
  echo "$SCRIPT: --mode takes one of: $OWN_MODES $TOOL_MODES turns-beside-stream" >&2
  exit 2
fi
if [ -n "$CLIENTS_ASKED" ] && ! [[ "$CLIENTS_ASKED" =~ ^[0-9]+$ && "$CLIENTS_ASKED" -ge 1 &&
  "$CLIENTS_ASKED" -le 20000 ]]; then
  echo "$SCRIPT: --clients takes 1 to 20000" >&2
  exit 2
fi

# Everything (server, clients, probes) on the CPUs asked for: the script
# runs itself again under taskset, and its children inherit the CPUs.
if [ -n "$CORES" ] && [ "${ZAV_BENCH_CORES:-}" != "$CORES" ]; then
  command -v taskset >/dev/null || {
    echo "$SCRIPT: taskset is missing (util-linux)" >&2
    exit 2
  }
  ZAV_BENCH_CORES=$CORES exec taskset -c "$CORES" bash "$0" "${ARGS[@]}"
fi

case "$MODE" in
  medium-holders) DEFAULT_CLIENTS=2500 ;;
  turns-flood) DEFAULT_CLIENTS=800 ;;
  keep-alive-burst | all) DEFAULT_CLIENTS=5000 ;;
  idle-keep-alive) DEFAULT_CLIENTS=2000 ;;
  empty-objects) DEFAULT_CLIENTS=64 ;;
  zero-padded) DEFAULT_CLIENTS=300 ;;
  uploads | uploads-refused) DEFAULT_CLIENTS=500 ;;
  "") DEFAULT_CLIENTS=200 ;;
  *) DEFAULT_CLIENTS=1000 ;;
esac
# --clients, else $CLIENTS, else the mode's count; --thousand: 1,000.
CLIENTS=${CLIENTS_ASKED:-${CLIENTS:-$DEFAULT_CLIENTS}}
[ "$THOUSAND" -eq 1 ] && CLIENTS=1000
FLOOD=$([ "$MODE" = turns-flood ] && echo "${FLOOD:-200}" || echo 0)
PROBES=${PROBES:-10}
# One descriptor per connection on either side, and then some.
NEEDED=$((CLIENTS + FLOOD + 256))
if [ "$(ulimit -Sn)" != unlimited ] && [ "$(ulimit -Sn)" -lt "$NEEDED" ]; then
  ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || true
  if [ "$(ulimit -Sn)" != unlimited ] && [ "$(ulimit -Sn)" -lt "$NEEDED" ]; then
    echo "$SCRIPT: the open-file limit ($(ulimit -Hn)) is too low for $CLIENTS clients" >&2
    exit 2
  fi
fi
if [ "$THOUSAND" -eq 1 ]; then
  DURATION=${DURATION:-40}
elif [ -n "$MODE" ]; then
  DURATION=${DURATION:-30}
else
  DURATION=${DURATION:-20}
fi
if ! [[ "$DURATION" =~ ^[0-9]+$ && "$DURATION" -ge 10 && "$DURATION" -le 600 ]]; then
  echo "$SCRIPT: DURATION takes 10 to 600 seconds" >&2
  exit 2
fi
AFTER=${AFTER:-75}
MAX_MS=${MAX_MS:-100}
RSS_GOAL_MB=${RSS_GOAL_MB:-64}
# Upload probes at a pace (bytes a second) beside the full-speed one.
if [ "$MODE" = burst-stall ]; then
  UPLOAD_PACES=${UPLOAD_PACES-500000 1000000 2000000}
  RAMP=${RAMP:-300}
else
  UPLOAD_PACES=${UPLOAD_PACES-}
  RAMP=${RAMP:-5000}
fi
export UPLOAD_PACES
command -v python3 >/dev/null || {
  echo "$SCRIPT: python3 is not installed (bash scripts/install-deps.sh)" >&2
  exit 2
}
if [[ " $TOOL_MODES " == *" $MODE "* ]] && ! command -v slowhttptest >/dev/null; then
  echo "$SCRIPT: slowhttptest is not installed (bash scripts/install-deps.sh)" >&2
  exit 2
fi
# shellcheck source=bench/rest-bench-common.sh
source bench/rest-bench-common.sh
PINNED=${ZAV_BENCH_CORES:+, everything on CPUs $ZAV_BENCH_CORES}
[ -n "${SERVER_CORES:-}" ] && PINNED=", the server on CPUs $SERVER_CORES, the clients on ${ZAV_BENCH_CORES:-any}"

# The hostile clients of mode $1 for $2 seconds, in the background; their
# summary goes to $WORK/clients.out, a line of counts a second to
# $WORK/clients.stats.
start_clients() {
  timeout -s INT $(($2 + 30)) python3 bench/rest-hostile-clients.py --port "$PORT" --mode "$1" \
    --clients "$CLIENTS" --flood "$FLOOD" --seconds "$2" --stats "$WORK/clients.stats" \
    --rcvbuf "${RCVBUF:-0}" --ramp "$RAMP" --keep-refused "${KEEP_REFUSED:-0}" \
    >"$WORK/clients.out" 2>"$WORK/clients.err" &
  CLIENT_PID=$!
  CHILD_PIDS+=("$CLIENT_PID")
}

# Connections to the server's port that are established now.
established() { ss -Htn state established "( sport = :$PORT )" 2>/dev/null | wc -l || echo "?"; }

# The turns-beside-stream mode (see above); ends the script.
turns_beside_stream() {
  local rounds=${ROUNDS:-10} streams=${STREAMS:-14} round stream longest worst=0 over=0 errors wrk
  command -v wrk >/dev/null || fail "wrk is not installed (bash scripts/install-deps.sh)"
  curl -s -o /dev/null --max-time 5 -X POST "$API/Start" || fail "POST Start got no answer"
  echo "zav-rest (pid $SERVER) on 127.0.0.1:$PORT, $rounds rounds of a keep-alive client beside a held data stream$PINNED"
  start_probes $((SECONDS + rounds * 6))
  for round in $(seq 1 "$rounds"); do
    wrk -t1 -c1 -d5s --timeout 10s --latency "$API/GetVersionInfo" >"$WORK/turns-$round.txt" &
    wrk=$!
    sleep 0.5
    STREAM_PIDS=()
    for stream in $(seq 1 "$streams"); do
      curl -s -N -o /dev/null --max-time 3 "$API/StartTrackerDataStream" &
      STREAM_PIDS+=($!)
      sleep 0.1
    done
    wait "$wrk" || fail "wrk failed in round $round"
    for stream in "${STREAM_PIDS[@]}"; do wait "$stream" 2>/dev/null || true; done
    longest=$(wrk_longest "$WORK/turns-$round.txt")
    errors=$(wrk_errors "$WORK/turns-$round.txt")
    echo "round $round: $(awk '/requests in/ { print $1 }' "$WORK/turns-$round.txt") answers, longest ${longest:-?} ms, $errors failed"
    if [ -z "$longest" ] || [ "$errors" -ne 0 ] || ! awk -v m="$longest" -v g="$MAX_MS" 'BEGIN { exit !(m <= g) }'; then
      over=$((over + 1))
    fi
    worst=$(awk -v a="$worst" -v b="${longest:-999999}" 'BEGIN { print (b > a ? b : a) }')
  done
  for pid in "${PROBE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  echo
  echo "mode turns-beside-stream: longest answer time $worst ms; rounds over $MAX_MS ms or with failures: $over of $rounds"
  report_probes
  if [ "$over" -eq 0 ] && [ "$PROBES_MET" -eq 1 ]; then
    echo "verdict: met"
    exit 0
  fi
  echo "verdict: MISSED"
  exit 1
}

# wrk's longest latency in file $1, in ms (its unit is us, ms, s or m).
wrk_longest() {
  awk '$1 == "Latency" && NF >= 4 {
      v = $4; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v);
      if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000;
      printf "%.1f", v; exit }' "$1"
}
# wrk's socket errors and answers other than 2xx/3xx in file $1.
wrk_errors() {
  awk '/Socket errors:/ { gsub(/,/, ""); e += $4 + $6 + $8 + $10 }
      /Non-2xx or 3xx responses:/ { e += $5 } END { print e + 0 }' "$1"
}

# Prints both probes' figures (probe_figures) and sets PROBES_MET (1 when
# every probe was answered 200 and the small probe's p99 is within MAX_MS)
# and PROBE_ROW (the figures for a one-line summary).
report_probes() {
  PROBES_MET=1
  probe_figures "$WORK/probe-get"
  echo "GetVersionInfo probes: $SENT sent; 200: $OK, 503: $BUSY, other: $OTHER, no answer: $LOST; answer time (ms) p50 $P50, p99 $P99, max $MAX"
  PROBE_ROW="get $OK/$SENT ok, 503 $BUSY, other $OTHER, lost $LOST, p50 $P50, p99 $P99"
  if [ "$SENT" -eq 0 ] || [ "$OK" -ne "$SENT" ] || [ "$P99" = - ] ||
    ! awk -v m="$P99" -v g="$MAX_MS" 'BEGIN { exit !(m <= g) }'; then
    PROBES_MET=0
  fi
  local pace name
  for pace in full $UPLOAD_PACES; do
    if [ "$pace" = full ]; then
      probe_figures "$WORK/probe-post"
      name="at full speed"
    else
      probe_figures "$WORK/probe-post-$pace"
      name="at $pace B/s"
    fi
    echo "60 KiB SetExposure probes $name: $SENT sent; 200: $OK, 503: $BUSY, other: $OTHER, no answer: $LOST; answer time (ms) p50 $P50, p99 $P99, max $MAX"
    PROBE_ROW="$PROBE_ROW; post ${pace/full/} $OK/$SENT ok, 503 $BUSY, other $OTHER, lost $LOST, p50 $P50, p99 $P99"
    if [ "$SENT" -eq 0 ] || [ $((OK * 100)) -lt $((SENT * 95)) ]; then PROBES_MET=0; fi
  done
}

# The request workers the server keeps however long it idles (RestWorkerPool
# keeps two); it makes them only as requests come at once, so right after
# the start it has one. Holding as many data streams at once (nothing is
# sent on them while tracking is paused, and each holds its worker until
# its client leaves) makes the pool reach that count before the load, as
# any load leaves it after: the threads after are held against a count
# before that has the same kept workers.
KEPT_WORKERS=2
warm_workers() {
  local pids=() pid
  for _ in $(seq 1 "$KEPT_WORKERS"); do
    curl -s -o /dev/null --max-time 1 "$API/StartTrackerDataStream" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# The server's thread count once it has held still for 1.5 s (10 s at most):
# the streams' handlers end a moment after their clients have left.
settled_threads() {
  local last now still=0 end=$((SECONDS + 10))
  last=$(status_field Threads)
  while [ "$still" -lt 3 ] && [ "$SECONDS" -lt "$end" ]; do
    sleep 0.5
    now=$(status_field Threads)
    if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; fi
    last=$now
  done
  echo "$last"
}

[ "$MODE" = turns-beside-stream ] && turns_beside_stream

if [ -n "$MODE" ]; then
  warm_workers
  THREADS_BEFORE=$(settled_threads)
  RSS_BEFORE=$(($(status_field VmRSS) / 1024))
  echo "zav-rest (pid $SERVER) on 127.0.0.1:$PORT; mode $MODE, $CLIENTS clients for $DURATION s$PINNED"
  REACHED=""
  if [[ " $TOOL_MODES " == *" $MODE "* ]]; then
    # slowhttptest opens its connections at RATE a second and ends once none
    # is left open (the server's request deadline closes them) or after
    # DURATION: it runs again until DURATION is over. -g writes its counts
    # a second to $WORK/slowhttp-RUN.csv.
    RATE=$(((CLIENTS + 1) / 2))
    case "$MODE" in
      slowhttptest-headers) TOOL_ARGS=(-H -i 1 -x 24 -u "$API/GetVersionInfo") ;;
      slowhttptest-bodies) TOOL_ARGS=(-B -i 1 -s 8192 -x 10 -t POST -f application/json -u "$API/SetExposure") ;;
      slowhttptest-read) TOOL_ARGS=(-X -w 512 -y 1024 -n 5 -z 32 -k 3 -u "$API/GetVersionInfo") ;;
      slowhttptest-range) TOOL_ARGS=(-R -a 10 -b 3000 -u "$API/GetVersionInfo") ;;
    esac
    (
      end=$((SECONDS + DURATION))
      run=0
      while [ $((end - SECONDS)) -ge 2 ]; do
        run=$((run + 1))
        timeout -s INT $((end - SECONDS + 10)) slowhttptest "${TOOL_ARGS[@]}" -c "$CLIENTS" \
          -r "$RATE" -l $((end - SECONDS)) -p 3 -g -o "$WORK/slowhttp-$run" \
          >"$WORK/slowhttp-$run.out" 2>&1 || true
      done
    ) &
    CLIENT_PID=$!
    CHILD_PIDS+=("$CLIENT_PID")
  else
    start_clients "$MODE" "$DURATION"
  fi
  BUSY_CLIENT=""
  if [[ "$MODE" == keep-alive-burst || "$MODE" == idle-keep-alive ]] && command -v wrk >/dev/null; then
    # A busy keep-alive client beside them: request after request on one
    # connection, from the third second to the end of the probes.
    (sleep 3 && exec wrk -t1 -c1 -d$((DURATION - 6))s --timeout 5s --latency "$API/GetVersionInfo") \
      >"$WORK/busy.txt" 2>&1 &
    BUSY_CLIENT=$!
    CHILD_PIDS+=("$BUSY_CLIENT")
  fi
  sleep 2
  STOP=$((SECONDS + DURATION - 3))
  start_probes "$STOP"
  # The server is watched until a few seconds after the clients have ended
  # (dropping their connections is part of the load).
  start_sampling $((STOP + 4))
  sleep $(((DURATION - 3) / 2))
  ESTABLISHED_HALF=$(established)
  STATS_HALF=$(tail -n 1 "$WORK/clients.stats" 2>/dev/null || true)
  for pid in "${PROBE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  wait "$CLIENT_PID" 2>/dev/null || true
  [ -n "$BUSY_CLIENT" ] && { wait "$BUSY_CLIENT" 2>/dev/null || true; }
  wait "$SAMPLER" 2>/dev/null || true
  read -r THREADS_PEAK RSS_PEAK < <(sampled_peak)
  # After the load: until the threads are back to their count before, AFTER
  # seconds at most.
  AFTER_START=$SECONDS
  while [ $((SECONDS - AFTER_START)) -lt "$AFTER" ] && [ "$(status_field Threads)" -gt "$THREADS_BEFORE" ]; do
    sleep 1
  done
  THREADS_AFTER=$(status_field Threads)
  RSS_AFTER=$(($(status_field VmRSS) / 1024))
  AFTER_TOOK=$((SECONDS - AFTER_START))

  echo
  echo "mode $MODE, $CLIENTS clients$PINNED"
  if [[ " $TOOL_MODES " == *" $MODE "* ]]; then
    # Columns: Seconds, Closed, Pending, Connected, Service Available.
    REACHED=$(cat "$WORK"/slowhttp-*.csv 2>/dev/null |
      awk -F, '$1 ~ /^[0-9]+$/ && $4 + 0 > m { m = $4 + 0 } END { print m + 0 }')
    RUNS=$(find "$WORK" -name 'slowhttp-*.out' | wc -l)
    echo "slowhttptest: connected at most $REACHED of $CLIENTS; $RUNS runs (each ends when the server has closed all of its connections); how they ended: $(cat "$WORK"/slowhttp-*.out | sed 's/\x1b\[[0-9;]*m//g' | awk -F: '/Exit status/ { gsub(/^ +/, "", $2); print $2 }' | sort | uniq -c | awk '{ $1 = $1 "x"; print }' | paste -sd, -)"
  else
    grep -v '^reached:' "$WORK/clients.out" || true
    REACHED=$(awk '/^reached:/ { print $2 }' "$WORK/clients.out")
    [ -s "$WORK/clients.err" ] && head -n 5 "$WORK/clients.err" >&2
  fi
  echo "halfway: $ESTABLISHED_HALF connections established at the server's port; clients: ${STATS_HALF:-?}"
  if [ -n "$BUSY_CLIENT" ]; then
    echo "busy keep-alive client (wrk, one connection): $(awk '/requests in/ { print $1 }' "$WORK/busy.txt") answers, longest $(wrk_longest "$WORK/busy.txt") ms, $(wrk_errors "$WORK/busy.txt") failed or not 2xx"
  fi
  echo "server threads: before $THREADS_BEFORE, peak during $THREADS_PEAK, after $THREADS_AFTER (${AFTER_TOOK} s after the load)"
  echo "server resident MB: before $RSS_BEFORE, peak during $RSS_PEAK (goal: within $((RSS_BEFORE + RSS_GOAL_MB))), after $RSS_AFTER"
  report_probes
  echo "figures: $MODE; clients $REACHED/$((CLIENTS + FLOOD)); $PROBE_ROW; threads $THREADS_BEFORE/$THREADS_PEAK/$THREADS_AFTER; MB $RSS_BEFORE/$RSS_PEAK/$RSS_AFTER"
  THREADS_MET=1
  # The quick requests' pool keeps two idle workers once it has made them.
  THREADS_KEPT=$((THREADS_BEFORE + 2))
  [ "$THREADS_AFTER" -le "$THREADS_KEPT" ] || THREADS_MET=0
  RSS_MET=1
  [ "$RSS_PEAK" -le $((RSS_BEFORE + RSS_GOAL_MB)) ] || RSS_MET=0
  echo "goals: every GetVersionInfo answered 200 with the p99 within $MAX_MS ms, every kind of upload answered 200 in 95 % of tries, threads back to $THREADS_BEFORE (or $THREADS_KEPT with the quick workers kept), peak resident MB within $((RSS_BEFORE + RSS_GOAL_MB))"
  if [ "$PROBES_MET" -eq 1 ] && [ "$THREADS_MET" -eq 1 ] && [ "$RSS_MET" -eq 1 ]; then
    echo "verdict: met"
    exit 0
  fi
  echo "verdict: MISSED"
  exit 1
fi

echo "zav-rest (pid $SERVER) on 127.0.0.1:$PORT, $CLIENTS slow clients for $DURATION s"
start_clients head $((DURATION + 2))
sleep 2
CONNECTED=$(established)

if [ "$THOUSAND" -eq 1 ]; then
  # Until (nearly) every slow client is connected, at most 10 s.
  for _ in $(seq 1 50); do
    CONNECTED=$(established)
    [ "$CONNECTED" -ge $((CLIENTS * 95 / 100)) ] && break
    sleep 0.2
  done
  : >"$WORK/probes"
  for _ in $(seq 1 "$PROBES"); do
    curl -s -o /dev/null --max-time 5 -w '%{http_code} %{time_total}\n' "$API/GetVersionInfo" |
      awk '{ if ($1 == 200) printf "%.1f\n", $2 * 1000; else print "failed" }' >>"$WORK/probes" || true
    sleep 0.5
  done
  CONNECTED_END=$(established)
  FAILED=$(grep -c failed "$WORK/probes" || true)
  # A failed probe counts as slower than any answer.
  MEDIAN=$(sed 's/failed/999999/' "$WORK/probes" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
      else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  echo
  echo "server connections from slow clients (before probes, after): $CONNECTED, $CONNECTED_END"
  echo "probes: $(tr '\n' ' ' <"$WORK/probes")"
  echo "GetVersionInfo with $CLIENTS slow clients: median $MEDIAN ms of $PROBES probes, failed: $FAILED (goal: median within $MAX_MS ms)"
  if [ "$MEDIAN" != "-" ] && awk -v m="$MEDIAN" -v g="$MAX_MS" 'BEGIN { exit !(m <= g) }'; then
    echo "verdict: met"
    exit 0
  fi
  echo "verdict: MISSED"
  exit 1
fi

# GetVersionInfo every 100 ms while the slow clients are at work.
start_probes $((SECONDS + DURATION - 2))
for pid in "${PROBE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
CONNECTED_END=$(established)
echo
echo "server connections from slow clients (start, end): $CONNECTED, $CONNECTED_END"
report_probes
probe_figures "$WORK/probe-get"
echo "goal: every GetVersionInfo answered 200 within $MAX_MS ms (the longest: $MAX ms), every upload 200"
if [ "$SENT" -gt 0 ] && [ "$OK" -eq "$SENT" ] && [ "$PROBES_MET" -eq 1 ] &&
  awk -v m="$MAX" -v g="$MAX_MS" 'BEGIN { exit !(m <= g) }'; then
  echo "verdict: met"
  exit 0
fi
echo "verdict: MISSED"
exit 1
