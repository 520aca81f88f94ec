# Shared by the REST server's hostile-load scripts (sourced, not run): checks
# the release tree, starts zav-rest on the simulated camera on a free
# loopback port and ends everything it started on exit.
#
# Before sourcing, set SCRIPT (the caller's name for messages). BENCH_PORT
# picks the port (default: a free one at random) and BENCH_TMP the prefix of
# the work folder (default /tmp/zav-rest-bench). Afterwards
# SERVER, PORT, API and WORK are set, and status_field KEY reads a field
# (VmRSS, Threads) of the server's /proc status in kB or as a count.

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
  HOME="$WORK/home" "$ZAV_REST" --address 127.0.0.1 --port "$PORT" --grabber_name simcam \
    >"$WORK/zav-rest.log" 2>&1 &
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

status_field() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$SERVER/status"; }
