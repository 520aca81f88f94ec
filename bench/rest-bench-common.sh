# shellcheck shell=bash
# Shared by the REST server's hostile-load scripts (sourced, not run): checks
# the release tree, starts zav-rest on the simulated camera on a free
# loopback port and ends everything it started on exit.
#
# Before sourcing, set SCRIPT (the caller's name for messages). BENCH_PORT
# picks the port (default: a free one at random), BENCH_TMP the prefix of
# the work folder (default /tmp/zav-rest-bench) and SERVER_CORES the CPUs
# the server runs on (taskset, e.g. 0,1; default: those of the script), so
# that the server and its clients need not share processors. Afterwards
# SERVER, PORT, API and WORK are set, and status_field KEY reads a field
# (VmRSS, Threads) of the server's /proc status in kB or as a count.
# start_probes, probe_figures, start_sampling and sampled_peak (below) probe
# the server and watch its threads and memory while a load runs.

BUILD_DIR=${BUILD_DIR:-build-release}
ZAV_REST="$BUILD_DIR/zav-rest/zav-rest"
SIMCAM_DEMO="$BUILD_DIR/tools/simcam/simcam-demo"
for program in "$ZAV_REST" "$SIMCAM_DEMO"; do
  if [ ! -x "$program" ]; then
    echo "$SCRIPT: $program is missing; build the release tree first" >&2
    echo "  (cmake -S . -B $BUILD_DIR -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAV_BUILD_BENCH=ON)" >&2
    exit 2
  fi
done
if ! command -v curl >/dev/null; then
  echo "$SCRIPT: curl is not installed (bash scripts/install-deps.sh)" >&2
  exit 2
fi

WORK=$(mktemp -d "${BENCH_TMP:-/tmp/zav-rest-bench}.XXXXXX")
SERVER=""
CHILD_PIDS=()

cleanup() {
  trap - EXIT INT TERM
  local pid
  for pid in "${CHILD_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${CHILD_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$SERVER" ] && kill -0 "$SERVER" 2>/dev/null; then
    kill -INT "$SERVER" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$SERVER" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$SERVER" 2>/dev/null || true
    wait "$SERVER" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "$SCRIPT: $*" >&2
  if [ -f "$WORK/zav-rest.log" ]; then
    echo "--- zav-rest log ---" >&2
    tail -n 20 "$WORK/zav-rest.log" >&2
  fi
  exit 2
}

mkdir -p "$WORK/home"
"$SIMCAM_DEMO" --out "$WORK/home/.zavkesa" --targets 3 >/dev/null

# A port that is free now; zav-rest ends at once when it cannot bind it, and
# another port is tried then.
for _ in $(seq 1 10); do
  PORT=${BENCH_PORT:-$((20000 + RANDOM % 40000))}
  API="http://127.0.0.1:$PORT/ZAVapi"
  curl -s -o /dev/null --max-time 1 "$API/GetVersionInfo" && continue
  HOME="$WORK/home" ${SERVER_CORES:+taskset -c "$SERVER_CORES"} "$ZAV_REST" --address 127.0.0.1 \
    --port "$PORT" --grabber_name simcam >"$WORK/zav-rest.log" 2>&1 &
  SERVER=$!
  for _ in $(seq 1 150); do
    kill -0 "$SERVER" 2>/dev/null || break
    curl -s -o /dev/null --max-time 1 "$API/GetVersionInfo" && break 2
    sleep 0.2
  done
  kill -0 "$SERVER" 2>/dev/null && fail "zav-rest did not answer within 30 s"
  wait "$SERVER" 2>/dev/null || true
  SERVER=""
done
[ -n "$SERVER" ] || fail "zav-rest could not be started on a free port"

status_field() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$SERVER/status" 2>/dev/null; }

# The probes (bench/rest-probe.py): a small GET (GetVersionInfo) due every
# 100 ms and a 60 KiB SetExposure upload sent at full speed due every
# 500 ms, each on a connection of its own, from now until the script's
# second $1 ($SECONDS), and for each pace (bytes a second) in UPLOAD_PACES
# the upload sent at that pace, due every 500 ms. A probe gets PROBE_TIMEOUT
# seconds (default 5) from when it was due. Each answer is a line "STATUS
# SECONDS" (the time from when it was due) in $WORK/probe-get,
# $WORK/probe-post or $WORK/probe-post-PACE (status 000: no answer); the
# probes end by themselves, and PROBE_PIDS holds them.
PROBE_TIMEOUT=${PROBE_TIMEOUT:-5}
PROBE_PIDS=()
start_probes() {
  local seconds=$(($1 - SECONDS))
  [ "$seconds" -ge 1 ] || seconds=1
  : >"$WORK/probe-get"
  : >"$WORK/probe-post"
  python3 bench/rest-probe.py --port "$PORT" --request get --interval 0.1 --seconds "$seconds" \
    --timeout "$PROBE_TIMEOUT" --out "$WORK/probe-get" &
  PROBE_PIDS+=($!)
  python3 bench/rest-probe.py --port "$PORT" --request upload --interval 0.5 \
    --seconds "$seconds" --timeout "$PROBE_TIMEOUT" --out "$WORK/probe-post" &
  PROBE_PIDS+=($!)
  local pace
  for pace in ${UPLOAD_PACES:-}; do
    : >"$WORK/probe-post-$pace"
    python3 bench/rest-probe.py --port "$PORT" --request upload --interval 0.5 \
      --seconds "$seconds" --timeout "$PROBE_TIMEOUT" --pace "$pace" \
      --out "$WORK/probe-post-$pace" &
    PROBE_PIDS+=($!)
  done
  CHILD_PIDS+=("${PROBE_PIDS[@]}")
}

# The figures of one probe's file $1: SENT, OK (answered 200), BUSY (503),
# OTHER (another status), LOST (no answer in time), and the 200 answers'
# P50, P99 and MAX in ms ("-" when there are none).
# shellcheck disable=SC2034  # read by the scripts that source this one
probe_figures() {
  read -r SENT OK BUSY OTHER LOST < <(awk '{ n++; if ($1 == 200) ok++; else if ($1 == 503) busy++;
      else if ($1 == "000") lost++; else other++ }
      END { print n + 0, ok + 0, busy + 0, other + 0, lost + 0 }' "$1")
  read -r P50 P99 MAX < <(awk '$1 == 200 { printf "%.1f\n", $2 * 1000 }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END {
      if (NR == 0) { print "- - -"; exit }
      i50 = int(NR * 0.50 + 0.5); if (i50 < 1) i50 = 1
      i99 = int(NR * 0.99 + 0.5); if (i99 < 1) i99 = 1
      print v[i50], v[i99], v[NR] }')
}

# The server's threads and resident size (kB), a line "THREADS RSS"
# every half second in $WORK/samples, from now until the script's second $1
# (SAMPLER: the sampling process).
start_sampling() {
  local stop=$1
  : >"$WORK/samples"
  while [ "$SECONDS" -lt "$stop" ]; do
    echo "$(status_field Threads) $(status_field VmRSS)" >>"$WORK/samples"
    sleep 0.5
  done &
  SAMPLER=$!
  CHILD_PIDS+=("$SAMPLER")
}
# The most threads and the largest resident size (MB) sampled: "THREADS MB".
sampled_peak() {
  awk 'NF == 2 { if ($1 > t) t = $1; if ($2 > r) r = $2 } END { printf "%d %d\n", t, r / 1024 }' \
    "$WORK/samples"
}
