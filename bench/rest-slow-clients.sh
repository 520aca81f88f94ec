#!/usr/bin/env bash
# Hostile-load check of the REST server zav-rest on the loopback address:
# CLIENTS (default 200) slow clients each send a request head one byte a
# second, reconnecting whenever the server drops them, for DURATION seconds
# (default 20); meanwhile GetVersionInfo is asked every 100 ms on a new
# connection and its answer time recorded.
#
#   bash bench/rest-slow-clients.sh [BUILD_DIR]
#   bash bench/rest-slow-clients.sh --thousand [BUILD_DIR]
#   bash bench/rest-slow-clients.sh --mode MODE [BUILD_DIR]
#
# --thousand: 1,000 slow clients; once they are connected, PROBES (default
# 10) GetVersionInfo requests half a second apart, and the figure is their
# median answer time (goal: within MAX_MS).
#
# --mode MODE: 1,000 clients (CLIENTS) of one hostile kind for DURATION
# (default 30) seconds beside the probe every 100 ms; the figures are the
# probe's p50 and p99 and its failures (goal: none failed, p99 within
# MAX_MS), and the server's threads and open descriptors before the
# clients, while they are connected and AFTER (default 15) seconds after
# they have gone. MODE is one of
#   head           a request head sent a byte a second
#   pipelined      a whole request and the start of the next sent together,
#                  then a byte a second
#   long-head      18 KiB of header lines at once, then a byte a second
#   slow-body      a whole head with a 1,000-byte length, then the body a
#                  byte a second
#   never-reading  GetVersionInfo requests pipelined (100 at once, 100 more
#                  a second) and no answer ever read
#   turns-beside-stream
#                  no slow clients: ROUNDS (default 10) rounds in which one
#                  keep-alive client (wrk, one connection) sends
#                  GetVersionInfo back to back for 5 s while other clients
#                  open STREAMS (default 14, the server's limit) data
#                  streams from half a second in, 100 ms apart, and hold
#                  each for 3 s; the figure is each round's longest answer
#                  time (goal: within MAX_MS in every round)
#   chunked-trickle  a chunked POST of 21,000 one-byte chunks at once (126,000
#                  bytes, just within what a body may take with its
#                  framing), then one chunk more a second
#   chunked-past   a chunked POST of 33,000 one-byte chunks at once (198,000
#                  bytes, past what a body may take with its framing), then a
#                  byte a second
# Every mode also gives the server's resident size before, during and after.
#
# BUILD_DIR (or $BUILD_DIR, default build-release) is a built release tree
# with zav-rest, simcam-demo and the simulated camera plug-in; this script
# builds nothing. Every loop is bounded by DURATION; the script ends and
# removes everything it started. The soft limit on open files is raised to
# the hard one (the clients and the server each need one per connection).
# Exit status 0 when every GetVersionInfo request was answered within
# MAX_MS (default 100; with --thousand: the median; with --mode: the p99),
# 1 when not, 2 when the run itself failed.
set -euo pipefail
cd "$(dirname "$0")/.."

SCRIPT=rest-slow-clients.sh
THOUSAND=0
MODE=""
if [ "${1:-}" = "--thousand" ]; then
  THOUSAND=1
  shift
elif [ "${1:-}" = "--mode" ]; then
  MODE=${2:-}
  shift 2 || true
  case "$MODE" in
    head | pipelined | long-head | slow-body | never-reading | chunked-trickle | chunked-past | \
      turns-beside-stream) ;;
    *)
      echo "$SCRIPT: --mode takes head, pipelined, long-head, slow-body, never-reading," \
        "chunked-trickle, chunked-past or turns-beside-stream" >&2
      exit 2
      ;;
  esac
fi
BUILD_DIR=${1:-${BUILD_DIR:-build-release}}
if [ "$THOUSAND" -eq 1 ]; then
  CLIENTS=1000
elif [ -n "$MODE" ]; then
  CLIENTS=${CLIENTS:-1000}
else
  CLIENTS=${CLIENTS:-200}
fi
PROBES=${PROBES:-10}
# One descriptor per connection on either side, and then some.
if [ "$(ulimit -Sn)" != unlimited ] && [ "$(ulimit -Sn)" -lt $((CLIENTS + 256)) ]; then
  ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || true
  if [ "$(ulimit -Sn)" != unlimited ] && [ "$(ulimit -Sn)" -lt $((CLIENTS + 256)) ]; then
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
AFTER=${AFTER:-15}
MAX_MS=${MAX_MS:-100}
# shellcheck source=bench/rest-bench-common.sh
source bench/rest-bench-common.sh

# The turns-beside-stream mode (see above); ends the script.
turns_beside_stream() {
  local rounds=${ROUNDS:-10} streams=${STREAMS:-14} round stream longest worst=0 over=0 errors wrk
  command -v wrk >/dev/null || fail "wrk is not installed (bash scripts/install-deps.sh)"
  curl -s -o /dev/null --max-time 5 -X POST "$API/Start" || fail "POST Start got no answer"
  echo "zav-rest (pid $SERVER) on 127.0.0.1:$PORT, $rounds rounds of a keep-alive client beside a held data stream"
  for round in $(seq 1 "$rounds"); do
    wrk -t1 -c1 -d5s --timeout 10s --latency "$API/GetVersionInfo" >"$WORK/turns-$round.txt" &
    wrk=$!
    CHILD_PIDS+=("$wrk")
    sleep 0.5
    for stream in $(seq 1 "$streams"); do
      curl -s -N -o /dev/null --max-time 3 "$API/StartTrackerDataStream" &
      CHILD_PIDS+=($!)
      sleep 0.1
    done
    wait "$wrk" || fail "wrk failed in round $round"
    for stream in "${CHILD_PIDS[@]}"; do wait "$stream" 2>/dev/null || true; done
    CHILD_PIDS=()
    # wrk's longest latency, with its unit (us, ms or s), in ms.
    longest=$(awk '$1 == "Latency" && NF >= 4 {
        v = $4; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v);
        if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000;
        printf "%.1f", v; exit }' "$WORK/turns-$round.txt")
    errors=$(awk '/Socket errors:/ { gsub(/,/, ""); e += $4 + $6 + $8 + $10 }
        /Non-2xx or 3xx responses:/ { e += $5 } END { print e + 0 }' "$WORK/turns-$round.txt")
    echo "round $round: $(awk '/requests in/ { print $1 }' "$WORK/turns-$round.txt") answers, longest ${longest:-?} ms, $errors failed"
    if [ -z "$longest" ] || [ "$errors" -ne 0 ] || ! awk -v m="$longest" -v g="$MAX_MS" 'BEGIN { exit !(m <= g) }'; then
      over=$((over + 1))
    fi
    worst=$(awk -v a="$worst" -v b="${longest:-999999}" 'BEGIN { print (b > a ? b : a) }')
  done
  echo
  echo "mode turns-beside-stream: longest answer time $worst ms; rounds over $MAX_MS ms or with failures: $over of $rounds"
  if [ "$over" -eq 0 ]; then
    echo "verdict: met"
    exit 0
  fi
  echo "verdict: MISSED"
  exit 1
}
[ "$MODE" = turns-beside-stream ] && turns_beside_stream

echo "zav-rest (pid $SERVER) on 127.0.0.1:$PORT, $CLIENTS slow clients for $DURATION s"

# The probe's figures from $WORK/times (one answer time in ms, or "failed",
# a line): REQUESTS, FAILED and the answered ones' P50, P99 and MAX.
probe_figures() {
  REQUESTS=$(wc -l <"$WORK/times")
  FAILED=$(grep -c failed "$WORK/times" || true)
  read -r P50 P99 MAX < <(grep -v failed "$WORK/times" | sort -n |
    awk '{ v[NR] = $1 } END {
      if (NR == 0) { print "- - -"; exit }
      i50 = int(NR * 0.50); if (i50 < 1) i50 = 1
      i99 = int(NR * 0.99); if (i99 < 1) i99 = 1
      print v[i50], v[i99], v[NR] }')
}

# The server's threads and open descriptors now.
server_load() { echo "$(status_field Threads) threads, $(find "/proc/$SERVER/fd" -mindepth 1 | wc -l) fds"; }
LOAD_BEFORE=$(server_load)
# The server's resident size now.
server_memory() { echo "$(($(status_field VmRSS) / 1024)) MB resident"; }
MEMORY_BEFORE=$(server_memory)

# The slow clients, in one perl process (perl-base is part of every Debian
# system): each sends its opening at once and then a little every second
# (see MODE above; without a mode, a request head that never ends), on a
# socket that never blocks, and connects anew whenever the server has
# dropped it, until DURATION + 2 seconds have passed.
perl -MIO::Socket::INET -MErrno -e '
  my ($port, $count, $seconds, $mode) = @ARGV;
  $SIG{PIPE} = "IGNORE";
  my $end = time + $seconds;
  my $host = "Host: 127.0.0.1\r\n";
  my $get = "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\n" . $host;
  my $long = join("", map { "X-Long$_: " . ("a" x 1000) . "\r\n" } 1 .. 18);
  my $chunked = "POST /ZAVapi/SetExposure HTTP/1.1\r\n" . $host
    . "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  my %opening = (
    "head" => $get . "X-Slow: ",
    "pipelined" => $get . "\r\n" . $get . "X-Slow: ",
    "long-head" => $get . $long . "X-Slow: ",
    "slow-body" => "POST /ZAVapi/SetExposure HTTP/1.1\r\n" . $host
      . "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{",
    "never-reading" => "$get\r\n" x 100,
    "chunked-trickle" => $chunked . "1\r\na\r\n" x 21000,
    "chunked-past" => $chunked . "1\r\na\r\n" x 33000,
  );
  my %more = ("slow-body" => " ", "never-reading" => "$get\r\n" x 100,
    "chunked-trickle" => "1\r\na\r\n");
  my $open = $opening{$mode};
  my $next = $more{$mode} // "a";
  my @clients;
  # What a client could not send yet, by socket: a long opening goes out
  # whole, in order, before anything more.
  my %unsent;
  # Sends what waits and then `$bytes`, as far as the socket takes them;
  # false when the server has dropped the connection. A full send buffer
  # (a client that reads nothing) is no drop.
  sub send_bytes {
    my ($s, $bytes) = @_;
    my $text = ($unsent{$s} // "") . $bytes;
    my $n = syswrite($s, $text);
    return 0 unless defined $n || $!{EAGAIN} || $!{EWOULDBLOCK};
    $unsent{$s} = substr($text, $n // 0);
    return 1;
  }
  sub open_client {
    my $s = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $port, Proto => "tcp");
    return undef unless $s;
    $s->blocking(0);
    send_bytes($s, $open);
    return $s;
  }
  sub send_more {
    my ($s) = @_;
    # A long opening that has not gone out whole sends on first.
    return send_bytes($s, length($unsent{$s} // "") > 0 ? "" : $next);
  }
  push @clients, open_client() for 1 .. $count;
  while (time < $end) {
    sleep 1;
    for my $i (0 .. $#clients) {
      my $s = $clients[$i];
      if (!$s || !send_more($s)) {
        delete $unsent{$s} if $s;
        close($s) if $s;
        $clients[$i] = open_client();
      }
    }
  }
' "$PORT" "$CLIENTS" "$((DURATION + 2))" "${MODE:-head}" 2>>"$WORK/slow.err" &
CHILD_PIDS+=($!)
sleep 2
CONNECTED=$(ss -Htn state established "( sport = :$PORT )" 2>/dev/null | wc -l || echo "?")

if [ -n "$MODE" ]; then
  # GetVersionInfo every 100 ms on a new connection while the clients are at
  # work; the server's load is taken halfway.
  : >"$WORK/times"
  STOP=$((SECONDS + DURATION - 2))
  HALF=$((SECONDS + (DURATION - 2) / 2))
  LOAD_DURING=""
  MEMORY_DURING=""
  while [ "$SECONDS" -lt "$STOP" ]; do
    curl -s -o /dev/null --max-time 5 -w '%{http_code} %{time_total}\n' "$API/GetVersionInfo" |
      awk '{ if ($1 == 200) printf "%.1f\n", $2 * 1000; else print "failed" }' >>"$WORK/times" || true
    if [ -z "$LOAD_DURING" ] && [ "$SECONDS" -ge "$HALF" ]; then
      LOAD_DURING="$(server_load), $(ss -Htn state established "( sport = :$PORT )" 2>/dev/null | wc -l) connections"
      MEMORY_DURING=$(server_memory)
    fi
    sleep 0.1
  done
  for pid in "${CHILD_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${CHILD_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  CHILD_PIDS=()
  sleep "$AFTER"
  LOAD_AFTER=$(server_load)
  MEMORY_AFTER=$(server_memory)
  probe_figures
  echo
  echo "mode $MODE, $CLIENTS clients"
  echo "server before: $LOAD_BEFORE; during: $LOAD_DURING; $AFTER s after: $LOAD_AFTER"
  echo "server memory before: $MEMORY_BEFORE; during: $MEMORY_DURING; $AFTER s after: $MEMORY_AFTER"
  echo "GetVersionInfo probes: $REQUESTS, failed: $FAILED"
  echo "answer time (ms): p50 $P50, p99 $P99, max $MAX (goal: none failed, p99 within $MAX_MS ms)"
  if [ "$FAILED" -eq 0 ] && [ "$REQUESTS" -gt 0 ] && awk -v m="$P99" -v g="$MAX_MS" 'BEGIN { exit !(m <= g) }'; then
    echo "verdict: met"
    exit 0
  fi
  echo "verdict: MISSED"
  exit 1
fi

if [ "$THOUSAND" -eq 1 ]; then
  # Until (nearly) every slow client is connected, at most 10 s.
  for _ in $(seq 1 50); do
    CONNECTED=$(ss -Htn state established "( sport = :$PORT )" 2>/dev/null | wc -l || echo 0)
    [ "$CONNECTED" -ge $((CLIENTS * 95 / 100)) ] && break
    sleep 0.2
  done
  : >"$WORK/probes"
  for _ in $(seq 1 "$PROBES"); do
    curl -s -o /dev/null --max-time 5 -w '%{http_code} %{time_total}\n' "$API/GetVersionInfo" |
      awk '{ if ($1 == 200) printf "%.1f\n", $2 * 1000; else print "failed" }' >>"$WORK/probes" || true
    sleep 0.5
  done
  CONNECTED_END=$(ss -Htn state established "( sport = :$PORT )" 2>/dev/null | wc -l || echo "?")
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

# GetVersionInfo every 100 ms while the slow clients are at work; curl's
# total time of each request in milliseconds, or "failed".
: >"$WORK/times"
STOP=$((SECONDS + DURATION - 2))
while [ "$SECONDS" -lt "$STOP" ]; do
  curl -s -o /dev/null --max-time 5 -w '%{http_code} %{time_total}\n' "$API/GetVersionInfo" |
    awk '{ if ($1 == 200) printf "%.1f\n", $2 * 1000; else print "failed" }' >>"$WORK/times" || true
  sleep 0.1
done
CONNECTED_END=$(ss -Htn state established "( sport = :$PORT )" 2>/dev/null | wc -l || echo "?")

probe_figures

echo
echo "server connections from slow clients (start, end): $CONNECTED, $CONNECTED_END"
echo "GetVersionInfo requests: $REQUESTS, failed: $FAILED"
echo "answer time (ms): p50 $P50, p99 $P99, max $MAX (goal: every answer within $MAX_MS ms)"
if [ "$FAILED" -eq 0 ] && [ "$REQUESTS" -gt 0 ] && awk -v m="$MAX" -v g="$MAX_MS" 'BEGIN { exit !(m <= g) }'; then
  echo "verdict: met"
  exit 0
fi
echo "verdict: MISSED"
exit 1
