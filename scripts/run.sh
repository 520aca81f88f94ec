#!/usr/bin/env bash
# Installs the dependencies, builds what the main job needs (the REST
# tracking server zav-rest, the simulated camera plug-in, its demo scene
# writer and the measurement summary tool, in the release configuration)
# and runs the main job: zav-rest on a simulated stereo unit with targets in
# motion, at http://127.0.0.1:7278/ZAVapi/. It shows a few answers (version,
# system check, start of tracking, and three single measurements, each as a
# short summary of the targets' poses next to the simulator's truth) and
# then serves until Ctrl-C.
#
#   bash scripts/run.sh [--once]
#
# --once stops the server after the answers and exits. The demo configuration
# folder is written to $BUILD_DIR/demo-home/.zavkesa; the server runs with
# HOME set to $BUILD_DIR/demo-home, so the user's own ~/.zavkesa is left alone.
# Tests and benchmarks are not built here: scripts/test.sh builds the tests,
# and the README says how to build the benchmarks.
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

ADDRESS=127.0.0.1
PORT=7278

# The program that listens on TCP port $1, as "NAME (process ID)", when it
# can be found: from ss, or from /proc (the socket's inode among the open
# files of the processes this user may look into). Empty otherwise.
port_holder() {
  local port=$1 line inode fd
  if command -v ss >/dev/null; then
    line=$(ss -ltnpH "sport = :$port" 2>/dev/null | grep -o 'users:(("[^"]*",pid=[0-9]*' | head -n 1)
    if [ -n "$line" ]; then
      line=${line#users:((\"}
      echo "${line%%\"*} (process ${line##*pid=})"
      return
    fi
  fi
  inode=$(listening_inode "$port")
  [ -n "$inode" ] || return 0
  for fd in /proc/[0-9]*/fd/*; do
    if [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ]; then
      fd=${fd#/proc/}
      echo "$(cat "/proc/${fd%%/*}/comm" 2>/dev/null) (process ${fd%%/*})"
      return
    fi
  done
}

# The inode of a TCP socket that listens on port $1 (IPv4 or IPv6, any
# address), empty when none does.
listening_inode() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port="$hex" '$2 ~ ":" port "$" && $4 == "0A" { print $10; exit }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# Stops with a message when something already listens on the port: it would
# answer in place of the server (or keep the server from starting).
refuse_taken_port() {
  [ -n "$(listening_inode "$PORT")" ] || return 0
  local holder
  holder=$(port_holder "$PORT")
  echo "run.sh: port $PORT is already in use${holder:+ by $holder}; stop that program first" >&2
  echo "        (the demo serves at http://$ADDRESS:$PORT/ZAVapi/)" >&2
  exit 1
}

# Before the installation and the build, so that a taken port is known at
# once rather than after minutes of building.
refuse_taken_port

if [ "${ZAV_SKIP_INSTALL:-0}" != "1" ]; then
  bash scripts/install-deps.sh
fi

BUILD_DIR=${BUILD_DIR:-build-release}
JOBS=${JOBS:-$(nproc)}
echo "run.sh: building zav-rest and the simulated camera in $BUILD_DIR; the first build takes"
echo "        about 8 minutes on a busy 8-core machine (19 on two busy cores), later runs"
echo "        rebuild only what changed"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAV_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$JOBS" --target zav-rest zav_simcam simcam-demo simcam-summary

API="http://$ADDRESS:$PORT/ZAVapi"
DEMO_HOME="$(cd "$BUILD_DIR" && pwd)/demo-home"
SERVER_LOG="$DEMO_HOME/zav-rest.log"

# Once more: something may have taken the port while the build ran.
refuse_taken_port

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

# A frame answer is about 240 lines of JSON; the demo shows a summary of
# it instead (per target: model name, position in mm, rotation in degrees,
# and the simulator's true pose of the same frame). The curl line gives the
# raw JSON.
measure() {
  echo "\$ curl -s $API/GetSingleMeasurement   (raw JSON; summarised:)"
  local answer
  if ! answer=$(curl -s --max-time 5 "$API/GetSingleMeasurement"); then
    echo "(no answer)"
  elif ! printf '%s' "$answer" | "$BUILD_DIR/tools/simcam/simcam-summary" \
    --scene "$DEMO_HOME/.zavkesa/simcam.xml"; then
    echo "$answer"
  fi
  echo
}

show GET GetVersionInfo
show GET SystemCheck
show POST Start
sleep 1
# The answers are asked for 0.75 s apart (45 frames at 60 frames a second),
# or as soon as the summary is done when it takes longer (about 0.8 to 1 s
# apart measured on a busy machine). A fixed pause after the summary made
# the gap vary up to 1.25 s, and a gap near 64 frames (about 1.07 s), a
# multiple of 32, shows the same sequence number twice.
for _ in 1 2 3; do
  started=$(date +%s.%N)
  measure
  sleep "$(awk -v started="$started" -v now="$(date +%s.%N)" \
    'BEGIN { rest = 0.75 - (now - started); printf "%.3f", (rest > 0 ? rest : 0) }')"
done
echo "The time is the simulated camera's time of the frame. The sequence number counts"
echo "the server's frames modulo 32 (0 to 31): between two answers it moves on by the"
echo "frames made meanwhile (60 a second here), modulo 32. The REST interface: docs/rest-api.md"
echo

if [ "$ONCE" = "1" ]; then
  stop_server
  echo "zav-rest stopped"
  exit 0
fi

echo "zav-rest keeps serving at $API/ (log $SERVER_LOG); press Ctrl-C to stop it"
wait "$SERVER"
