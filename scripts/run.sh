#!/usr/bin/env bash
# Installs the dependencies, builds the release configuration (programs, tools
# and benchmarks) and runs the main job: the REST tracking server zav-rest on
# a simulated stereo unit with targets in motion, at
# http://127.0.0.1:7278/ZAVapi/. It shows a few answers (version, system
# check, start of tracking, single measurements with the targets' poses) and
# then serves until Ctrl-C.
#
#   bash scripts/run.sh [--once]
#
# --once stops the server after the answers and exits. The demo configuration
# folder is written to $BUILD_DIR/demo-home/.zavkesa; the server runs with
# HOME set to $BUILD_DIR/demo-home, so the user's own ~/.zavkesa is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

ONCE=0
for argument in "$@"; do
  case "$argument" in
    --once) ONCE=1 ;;
    -h | --help)
      echo "usage: bash scripts/run.sh [--once]"
      exit 0
      ;;
    *)
      echo "run.sh: unknown option $argument (usage: bash scripts/run.sh [--once])" >&2
      exit 2
      ;;
  esac
done

if [ "${ZAV_SKIP_INSTALL:-0}" != "1" ]; then
  bash scripts/install-deps.sh
fi

BUILD_DIR=${BUILD_DIR:-build-release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAV_BUILD_TESTS=OFF -DZAV_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "$(nproc)"

ADDRESS=127.0.0.1
PORT=7278
API="http://$ADDRESS:$PORT/ZAVapi"
DEMO_HOME="$(cd "$BUILD_DIR" && pwd)/demo-home"
SERVER_LOG="$DEMO_HOME/zav-rest.log"

# Another server on the port would answer in place of ours.
if curl -s -o /dev/null --max-time 2 "$API/GetVersionInfo"; then
  echo "run.sh: something already answers on $ADDRESS:$PORT; stop it first" >&2
  exit 1
fi

mkdir -p "$DEMO_HOME"
"$BUILD_DIR/tools/simcam/simcam-demo" --out "$DEMO_HOME/.zavkesa" --targets 3

echo "starting zav-rest on $ADDRESS:$PORT (grabber simcam, log $SERVER_LOG)"
HOME="$DEMO_HOME" "$BUILD_DIR/zav-rest/zav-rest" --address "$ADDRESS" --port "$PORT" \
  --grabber_name simcam >"$SERVER_LOG" 2>&1 &
SERVER=$!

# Stops the server (it ends cleanly on SIGINT) and waits for it.
stop_server() {
  trap - EXIT INT TERM
  if kill -0 "$SERVER" 2>/dev/null; then
    kill -INT "$SERVER" 2>/dev/null || true
  fi
  local status=0
  wait "$SERVER" || status=$?
  return "$status"
}
trap 'stop_server' EXIT
trap 'echo; stop_server; exit 130' INT TERM

# Waits up to 30 s for the first answer; a server that ended shows its log.
ANSWERED=0
for _ in $(seq 1 150); do
  if ! kill -0 "$SERVER" 2>/dev/null; then
    echo "run.sh: zav-rest ended before it answered; its log:" >&2
    cat "$SERVER_LOG" >&2
    exit 1
  fi
  if curl -s -o /dev/null --max-time 2 "$API/GetVersionInfo"; then
    ANSWERED=1
    break
  fi
  sleep 0.2
done
if [ "$ANSWERED" != "1" ]; then
  echo "run.sh: zav-rest did not answer within 30 s; see $SERVER_LOG" >&2
  exit 1
fi

show() {
  local method=$1 path=$2
  echo "\$ curl -s -X $method $API/$path"
  curl -s --max-time 5 -X "$method" "$API/$path" || echo "(no answer)"
  echo
}

show GET GetVersionInfo
show GET SystemCheck
show POST Start
sleep 1
for _ in 1 2 3; do
  show GET GetSingleMeasurement
  sleep 1
done

if [ "$ONCE" = "1" ]; then
  stop_server
  echo "zav-rest stopped"
  exit 0
fi

echo "zav-rest keeps serving at $API/ (log $SERVER_LOG); press Ctrl-C to stop it"
wait "$SERVER"
