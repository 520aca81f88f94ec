#!/usr/bin/env python3
"""Hostile clients of the REST server, for bench/rest-slow-clients.sh.

Opens CLIENTS connections of one kind (MODE) to a server on a loopback
address and keeps them at work for SECONDS, reopening those the server
closes, all in one process on one epoll loop. The connections come from the
source addresses 127.0.0.2 onwards (SOURCES of them), so that thousands of
reconnecting clients do not run out of local ports. Each second a line of
counts goes to the --stats file; at the end a summary goes to standard
output. Loopback targets only, at most 20,000 clients and 900 seconds: the
program ends by itself.

  python3 bench/rest-hostile-clients.py --port PORT --mode MODE \
      [--clients N] [--seconds S] [--sources K] [--flood F] [--stats FILE]

Modes (what each client does):
  head             a request head a byte a second, never ending
  pipelined        a whole request and the start of the next, then a byte a
                   second
  long-head        18 KiB of header lines at once, then a byte a second
  slow-body        a head with a 1,000-byte length, then the body a byte a
                   second
  never-reading    GetVersionInfo pipelined, 100 at once and 100 more a
                   second; no answer is ever read
  chunked-trickle  a chunked POST of 5,000 one-byte chunks at once (30,000
                   bytes, less than a legitimate upload), then a chunk a
                   second
  chunked-past     a chunked POST of 33,000 one-byte chunks at once (198,000
                   bytes, past what a body may take with its framing), then
                   a byte a second
  medium-holders   a POST head with Content-Length: 65536 and 20 KiB of its
                   body, then a body byte a second; reopened at once when
                   answered or dropped
  burst-stall      a chunked POST of 190 KB at once (a 62 KB head padded
                   with header lines and 125 KiB of one-byte chunks), then
                   nothing; reopened at once when answered or dropped (at
                   most --ramp new connections a second), or with
                   --keep-refused S, once the server has closed a refused
                   connection or S seconds after its answer
  bad-heads        a head refused from the head (Content-Length: 999999999,
                   HTTP/9.9, two different Content-Lengths, in turn); the
                   client reconnects as soon as it has its answer
  turns-flood      keep-alive connections that each send a GET, and once it
                   is answered one whole 59.5 KiB POST, then idle until the
                   server closes them and start again; beside them FLOOD
                   (default 200) bad-heads clients
  keep-alive-burst keep-alive connections, all opened first; then every
                   second or so each sends one whole GET at the same moment
  idle-keep-alive  keep-alive connections that send one GET and then idle,
                   reconnecting (and asking again) at each close
  all              every attacker at once: the clients are shared in turn
                   among medium-holders, head, never-reading, bad-heads and
                   keep-alive-burst
  empty-objects    keep-alive connections that each send a SetExposure whose
                   body is 21,845 empty objects (`[{},{},...]`, 65,536 bytes),
                   and again as soon as it is answered
  zero-padded      the same with a 59.5 KiB SetExposure body padded with an
                   array of zeros (`{"Exposure": 2.5, "pad": [0,0,...]}`)
  uploads          connections that each send the 59.5 KiB SetExposure of
                   turns-flood (the value padded with blanks), a valid save,
                   and reopen at once when it is answered
  uploads-refused  the same with the key misspelt, refused before the
                   tracker: what the uploads cost the server without saving
"""

import argparse
import collections
import errno
import ipaddress
import selectors
import socket
import sys
import time

MAX_CLIENTS = 20000
MAX_SECONDS = 900
# Linux: bind() picks no port, connect() does (per destination).
IP_BIND_ADDRESS_NO_PORT = 24

HOST = b"Host: 127.0.0.1\r\n"
GET_HEAD = b"GET /ZAVapi/GetVersionInfo HTTP/1.1\r\n" + HOST
WHOLE_GET = GET_HEAD + b"\r\n"
POST_PATH = b"POST /ZAVapi/SetExposure HTTP/1.1\r\n"


def post_head(length):
    return (POST_PATH + HOST + b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" %
            length)


def exposure_body(size):
    """A SetExposure body of `size` bytes: the value, then blanks."""
    start, end = b'{"Exposure": 2.5', b"}"
    return start + b" " * (size - len(start) - len(end)) + end


CHUNKED_HEAD = (POST_PATH + HOST +
                b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
LONG_LINES = b"".join(b"X-Long%d: %s\r\n" % (i, b"a" * 1000) for i in range(1, 19))
BAD_HEADS = [
    post_head(999999999),
    b"GET /ZAVapi/GetVersionInfo HTTP/9.9\r\n" + HOST + b"\r\n",
    POST_PATH + HOST + b"Content-Length: 10\r\nContent-Length: 20\r\n\r\n0123456789",
]
TURN_POST = post_head(60928) + exposure_body(60928)


def zero_padded_body(size):
    """A SetExposure body of about `size` bytes: the value, then an array of zeros."""
    start, end = b'{"Exposure": 2.5, "pad": [', b"]}"
    zeros = (size - len(start) - len(end) + 1) // 2
    return start + b",".join([b"0"] * zeros) + end


EMPTY_OBJECTS = b"[" + b",".join([b"{}"] * 21845) + b"]"
# Modes whose clients send one whole request, and again at each answer: on
# the same connection, or for those in REOPENED on a new one.
REPEATED = {
    "empty-objects": post_head(len(EMPTY_OBJECTS)) + EMPTY_OBJECTS,
    "zero-padded": post_head(len(zero_padded_body(60928))) + zero_padded_body(60928),
    "uploads": TURN_POST,
    "uploads-refused": TURN_POST.replace(b'"Exposure"', b'"Exposurx"'),
}
REOPENED = ["uploads", "uploads-refused"]
BURST = (POST_PATH + HOST + b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n" +
         b"".join(b"X-Pad%02d: %s\r\n" % (i, b"a" * 4090) for i in range(15)) + b"\r\n" +
         b"1\r\na\r\n" * (125 * 1024 // 6))

# Trickle modes: (opening, what follows each second, reopen at once on a
# drop or an answer, read answers).
TRICKLE = {
    "head": (GET_HEAD + b"X-Slow: ", b"a", False, True),
    "pipelined": (WHOLE_GET + GET_HEAD + b"X-Slow: ", b"a", False, True),
    "long-head": (GET_HEAD + LONG_LINES + b"X-Slow: ", b"a", False, True),
    "slow-body": (post_head(1000) + b"{", b" ", False, True),
    "never-reading": (WHOLE_GET * 100, WHOLE_GET * 100, False, False),
    "chunked-trickle": (CHUNKED_HEAD + b"1\r\na\r\n" * 5000, b"1\r\na\r\n", False, True),
    "chunked-past": (CHUNKED_HEAD + b"1\r\na\r\n" * 33000, b"a", False, True),
    "medium-holders": (post_head(65536) + exposure_body(65536)[:20480], b" ", True, True),
    "burst-stall": (BURST, b"", True, True),
}
MODES = list(TRICKLE) + ["bad-heads", "turns-flood", "keep-alive-burst", "idle-keep-alive", "all"
                        ] + list(REPEATED)
ALL_KINDS = ["medium-holders", "head", "never-reading", "bad-heads", "keep-alive-burst"]


def percentile(values, share):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[max(0, min(len(ordered) - 1, int(len(ordered) * share + 0.5) - 1))]


def ms(value):
    return "-" if value is None else "%.1f" % (value * 1000)


class Responses:
    """Reads answers from a byte stream: reports each answer's status code
    when its head has arrived and skips its body (Content-Length or chunked)."""

    def __init__(self):
        self.buffer = b""
        self.body_left = 0  # bytes of the current body still to skip
        self.chunked = False
        self.until_close = False

    def feed(self, data):
        self.buffer += data
        codes = []
        while True:
            if self.until_close:
                self.buffer = b""
                return codes
            if self.body_left:
                taken = min(self.body_left, len(self.buffer))
                self.buffer = self.buffer[taken:]
                self.body_left -= taken
                if self.body_left:
                    return codes
            if self.chunked:
                if not self.skip_chunks():
                    return codes
            end = self.buffer.find(b"\r\n\r\n")
            if end < 0:
                return codes
            head, self.buffer = self.buffer[:end].decode("latin-1"), self.buffer[end + 4:]
            lines = head.split("\r\n")
            parts = lines[0].split()
            code = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
            codes.append(code)
            if 100 <= code < 200:
                continue
            fields = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                fields[name.strip().lower()] = value.strip().lower()
            if "chunked" in fields.get("transfer-encoding", ""):
                self.chunked = True
            elif "content-length" in fields:
                self.body_left = int(fields["content-length"] or 0)
            elif code not in (204, 304):
                self.until_close = True

    def skip_chunks(self):
        """Skips whole chunks; True once the last chunk and its trailer are gone."""
        while True:
            line_end = self.buffer.find(b"\r\n")
            if line_end < 0:
                return False
            size = int(self.buffer[:line_end].split(b";")[0] or b"0", 16)
            if size == 0:
                trailer_end = self.buffer.find(b"\r\n\r\n", line_end)
                if trailer_end < 0:
                    return False
                self.buffer = self.buffer[trailer_end + 4:]
                self.chunked = False
                return True
            if len(self.buffer) < line_end + 2 + size + 2:
                return False
            self.buffer = self.buffer[line_end + 2 + size + 2:]


class Connection:
    __slots__ = ("slot", "sock", "connected", "out", "responses", "kind", "phase", "sent_at",
                 "mask", "refused_at")

    def __init__(self, slot, sock, kind):
        self.slot = slot
        self.sock = sock
        self.connected = False
        self.out = bytearray()
        self.responses = Responses()
        self.kind = kind  # the mode this connection plays
        self.phase = ""
        self.sent_at = None
        self.mask = 0
        self.refused_at = None  # when kept open after a refusal


class Clients:
    def __init__(self, args):
        self.args = args
        self.selector = selectors.DefaultSelector()
        self.start = time.monotonic()
        self.end = self.start + args.seconds
        self.kinds = [args.mode] * args.clients
        if args.mode == "all":
            self.kinds = [ALL_KINDS[i % len(ALL_KINDS)] for i in range(args.clients)]
        if args.mode == "turns-flood":
            self.kinds += ["bad-heads"] * args.flood
        self.slots = [None] * len(self.kinds)
        # Slots to open again, oldest first: clients that reconnect at once
        # after each answer must not keep the ramp's allowance from those
        # that wait.
        self.reopen_now = collections.deque(range(len(self.kinds)))
        self.reopen_at_tick = []
        self.connected = 0
        self.connected_most = 0
        self.opened = 0
        self.dropped = 0  # closed by the server (or reset)
        self.connect_failures = {}
        self.codes = {}  # answers by status, to every client
        self.answers_of = {}  # answer times (s) by status, per kind of request
        self.unanswered_at_end = {}
        self.sent = {}
        self.bad_rotation = 0
        # keep-alive-burst
        self.burst_started = None
        self.burst_waiting = 0
        self.next_burst = None
        self.bursts = []

    # ---- bookkeeping -------------------------------------------------------
    def count(self, table, key, amount=1):
        table[key] = table.get(key, 0) + amount

    def answered(self, what, code, seconds):
        self.answers_of.setdefault(what, {}).setdefault(code, []).append(seconds)

    # ---- connections -------------------------------------------------------
    def open(self, slot):
        source = "127.0.0.%d" % (2 + slot % self.args.sources)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        if self.args.rcvbuf:
            # Set before the connection opens, so that its window scale
            # lets the client's system take that much unread.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.args.rcvbuf)
        try:
            sock.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            sock.bind((source, 0))
        except OSError:
            pass
        result = sock.connect_ex((self.args.host, self.args.port))
        if result not in (0, errno.EINPROGRESS):
            sock.close()
            self.count(self.connect_failures, errno.errorcode.get(result, str(result)))
            self.reopen_at_tick.append(slot)
            return
        conn = Connection(slot, sock, self.kinds[slot])
        self.slots[slot] = conn
        self.opened += 1
        conn.mask = selectors.EVENT_WRITE
        self.selector.register(sock, conn.mask, conn)

    def close(self, conn, dropped, reopen_now):
        if self.slots[conn.slot] is not conn:
            return
        self.slots[conn.slot] = None
        if conn.mask:
            self.selector.unregister(conn.sock)
        conn.sock.close()
        if conn.connected:
            self.connected -= 1
        if dropped:
            self.dropped += 1
        self.on_closed(conn)
        (self.reopen_now if reopen_now else self.reopen_at_tick).append(conn.slot)

    def want(self, conn):
        """Watches the connection for what it waits for; a client that reads
        nothing and has nothing to send is not watched (the tick finds out
        whether the server has dropped it)."""
        mask = 0
        if conn.connected and self.reads(conn):
            mask |= selectors.EVENT_READ
        if not conn.connected or conn.out:
            mask |= selectors.EVENT_WRITE
        if mask == conn.mask:
            return
        if not mask:
            self.selector.unregister(conn.sock)
        elif not conn.mask:
            self.selector.register(conn.sock, mask, conn)
        else:
            self.selector.modify(conn.sock, mask, conn)
        conn.mask = mask

    def reads(self, conn):
        return not (conn.kind == "never-reading")

    def send(self, conn, data):
        """Sends what waits and then `data`; False when the server has gone."""
        conn.out += data
        if conn.connected and conn.out:
            try:
                sent = conn.sock.send(conn.out)
                del conn.out[:sent]
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                self.close(conn, True, self.reopens_at_once(conn))
                return False
        self.want(conn)
        return True

    def reopens_at_once(self, conn):
        return conn.kind not in TRICKLE or TRICKLE[conn.kind][2]

    def on_writable(self, conn):
        if not conn.connected:
            error = conn.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if error:
                self.count(self.connect_failures, errno.errorcode.get(error, str(error)))
                self.slots[conn.slot] = None
                self.selector.unregister(conn.sock)
                conn.sock.close()
                self.reopen_at_tick.append(conn.slot)
                return
            conn.connected = True
            self.connected += 1
            self.connected_most = max(self.connected_most, self.connected)
            self.on_connected(conn)
            return
        self.send(conn, b"")

    def on_readable(self, conn):
        try:
            data = conn.sock.recv(262144)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self.close(conn, True, self.reopens_at_once(conn))
            return
        for code in conn.responses.feed(data):
            self.count(self.codes, code)
            if self.slots[conn.slot] is conn:
                self.on_answer(conn, code)

    # ---- what each kind of client does -------------------------------------
    def on_connected(self, conn):
        kind = conn.kind
        if kind in TRICKLE:
            self.send(conn, TRICKLE[kind][0])
        elif kind == "bad-heads":
            self.bad_rotation += 1
            conn.phase = "refused head"
            conn.sent_at = time.monotonic()
            self.count(self.sent, "refused head")
            self.send(conn, BAD_HEADS[self.bad_rotation % len(BAD_HEADS)])
        elif kind in ("turns-flood", "idle-keep-alive"):
            self.ask(conn, "GET", WHOLE_GET)
        elif kind in REPEATED:
            self.ask(conn, "POST", REPEATED[kind])
        else:  # keep-alive-burst: waits for the next burst
            self.want(conn)

    def ask(self, conn, what, request):
        conn.phase = what
        conn.sent_at = time.monotonic()
        self.count(self.sent, what)
        self.send(conn, request)

    def on_answer(self, conn, code):
        if 100 <= code < 200:
            return
        now = time.monotonic()
        what = conn.phase
        if what and conn.sent_at is not None:
            self.answered(what, code, now - conn.sent_at)
            self.burst_answered(conn)
        conn.phase = ""
        conn.sent_at = None
        kind = conn.kind
        if kind == "burst-stall" and self.args.keep_refused > 0:
            conn.refused_at = now
        elif kind in ("bad-heads", "medium-holders", "burst-stall") or kind in REOPENED:
            self.close(conn, False, True)
        elif kind == "turns-flood" and what == "GET" and code == 200:
            self.ask(conn, "POST", TURN_POST)
        elif kind in REPEATED:
            self.ask(conn, "POST", REPEATED[kind])

    def on_closed(self, conn):
        if conn.phase and conn.sent_at is not None:
            self.answered(conn.phase, "closed", time.monotonic() - conn.sent_at)
            self.burst_answered(conn)

    def burst_answered(self, conn):
        if (conn.kind == "keep-alive-burst" and self.burst_started is not None and
                conn.sent_at >= self.burst_started):
            self.burst_waiting -= 1

    def tick(self):
        now = time.monotonic()
        for conn in list(self.slots):
            if conn is None or not conn.connected or self.slots[conn.slot] is not conn:
                continue
            if conn.refused_at is not None and now - conn.refused_at >= self.args.keep_refused:
                self.close(conn, False, True)
                continue
            if conn.kind in TRICKLE:
                # A long opening that has not gone out whole goes on first.
                self.send(conn, b"" if conn.out else TRICKLE[conn.kind][1])

    def burst(self, now):
        """keep-alive-burst: starts a burst when the last has ended."""
        if self.burst_started is not None:
            if self.burst_waiting > 0 and now - self.burst_started < 10:
                return
            self.bursts.append((now - self.burst_started, self.burst_requests,
                                self.burst_waiting))
            self.burst_started = None
            self.next_burst = now + 1.0
            return
        if self.next_burst is None:
            # The first burst once every client is connected (10 s at most).
            if self.connected < len(self.slots) and now - self.start < 10:
                return
            self.next_burst = now
        if now < self.next_burst or now > self.end - 1:
            return
        self.burst_started = now
        self.burst_requests = 0
        self.burst_waiting = 0
        for conn in self.slots:
            if (conn is not None and conn.kind == "keep-alive-burst" and conn.connected and
                    not conn.phase and not conn.out):
                self.burst_requests += 1
                self.burst_waiting += 1
                self.ask(conn, "GET", WHOLE_GET)

    # ---- the loop ------------------------------------------------------------
    def run(self, stats):
        next_tick = self.start + 1
        ramp = self.args.ramp
        # New connections may open at most `ramp` a second: each moment
        # adds its share, up to a 20 ms step's worth.
        allowance = 0.0
        allowed_at = self.start
        while True:
            now = time.monotonic()
            if now >= self.end:
                break
            for key, mask in self.selector.select(max(0.0, min(0.02, next_tick - now))):
                conn = key.data
                if self.slots[conn.slot] is not conn:
                    continue
                if mask & selectors.EVENT_READ:
                    self.on_readable(conn)
                if mask & selectors.EVENT_WRITE and self.slots[conn.slot] is conn:
                    self.on_writable(conn)
            # New connections, at most `ramp` a second (in 20 ms steps).
            now = time.monotonic()
            allowance = min(max(1.0, ramp / 50.0), allowance + (now - allowed_at) * ramp)
            allowed_at = now
            while self.reopen_now and allowance >= 1:
                self.open(self.reopen_now.popleft())
                allowance -= 1
            now = time.monotonic()
            if self.args.mode in ("keep-alive-burst", "all"):
                self.burst(now)
            if now >= next_tick:
                next_tick += 1
                self.reopen_now.extend(self.reopen_at_tick)
                self.reopen_at_tick = []
                self.tick()
                self.stats_line(stats, now)
        self.finish(time.monotonic())

    def stats_line(self, stats, now):
        if stats:
            codes = " ".join("%s:%d" % item for item in sorted(self.codes.items()))
            stats.write("%.0f s: %d connected (most %d), %d opened, %d dropped; answers %s\n" %
                        (now - self.start, self.connected, self.connected_most, self.opened,
                         self.dropped, codes or "none"))
            stats.flush()

    def finish(self, now):
        for conn in self.slots:
            if conn is not None and conn.phase and conn.sent_at is not None:
                self.unanswered_at_end.setdefault(conn.phase, []).append(now - conn.sent_at)

    # ---- the summary -----------------------------------------------------------
    def summary(self):
        args = self.args
        out = []
        asked = "%d %s clients" % (args.clients, args.mode)
        if args.mode == "turns-flood":
            asked += " and %d bad-heads clients" % args.flood
        failures = ", ".join("%s %d" % item for item in sorted(self.connect_failures.items()))
        out.append("clients: %s; connected at most %d at once, %d at the end; %d connections "
                   "opened, %d dropped by the server; failed connects: %s" %
                   (asked, self.connected_most, self.connected, self.opened, self.dropped,
                    failures or "none"))
        codes = ", ".join("%s x%d" % item for item in sorted(self.codes.items()))
        out.append("answers to the clients by status: %s" % (codes or "none"))
        for what in sorted(set(self.answers_of) | set(self.unanswered_at_end)):
            by_code = self.answers_of.get(what, {})
            times = [t for code, ts in by_code.items() if code != "closed" for t in ts]
            counts = ", ".join("%s %d" % (code, len(ts))
                               for code, ts in sorted(by_code.items(), key=lambda i: str(i[0])))
            waiting = self.unanswered_at_end.get(what, [])
            late = sum(1 for t in times if t > 15) + sum(1 for t in waiting if t > 15)
            out.append(
                "client %s requests: sent %d (%.0f a second); answered %s; no answer at the end "
                "%d (oldest %s ms); answer time p50 %s, p99 %s, max %s ms; waited over 15 s: %d" %
                (what, self.sent.get(what, 0), self.sent.get(what, 0) / args.seconds,
                 counts or "none", len(waiting),
                 ms(max(waiting) if waiting else None), ms(percentile(times, 0.5)),
                 ms(percentile(times, 0.99)), ms(max(times) if times else None), late))
        if args.mode == "keep-alive-burst":
            longest = max((b[0] for b in self.bursts), default=None)
            requests = sum(b[1] for b in self.bursts)
            left = sum(b[2] for b in self.bursts)
            out.append("bursts: %d of %s requests at once, %d requests; longest burst %s ms; "
                       "left unanswered after 10 s: %d" %
                       (len(self.bursts), "/".join(str(b[1]) for b in self.bursts[:3]) +
                        ("/..." if len(self.bursts) > 3 else ""), requests, ms(longest), left))
        out.append("reached: %d of %d" % (self.connected_most, args.clients +
                                          (args.flood if args.mode == "turns-flood" else 0)))
        return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mode", choices=MODES, required=True)
    parser.add_argument("--clients", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--sources", type=int, default=50)
    parser.add_argument("--flood", type=int, default=200)
    parser.add_argument("--ramp", type=int, default=5000, help="new connections a second, at most")
    parser.add_argument("--keep-refused", type=float, default=0,
                        help="burst-stall: seconds a refused connection is kept open")
    parser.add_argument("--stats")
    parser.add_argument("--rcvbuf", type=int, default=0,
                        help="each client's receive buffer in bytes (0: the system's default)")
    args = parser.parse_args()
    if not ipaddress.ip_address(args.host) in ipaddress.ip_network("127.0.0.0/8"):
        parser.error("only loopback addresses (127.0.0.0/8) are accepted")
    if not 1 <= args.clients + args.flood <= MAX_CLIENTS:
        parser.error("1 to %d clients" % MAX_CLIENTS)
    if not 0 < args.seconds <= MAX_SECONDS:
        parser.error("1 to %d seconds" % MAX_SECONDS)
    if not 1 <= args.sources <= 250:
        parser.error("1 to 250 source addresses")
    if not 0 <= args.keep_refused <= 60:
        parser.error("a refused connection kept open 0 to 60 seconds")
    if not 0 <= args.rcvbuf <= 1 << 30:
        parser.error("a receive buffer of 0 to 1 GiB")
    clients = Clients(args)
    stats = open(args.stats, "w") if args.stats else None
    try:
        clients.run(stats)
    except KeyboardInterrupt:
        pass
    print(clients.summary())
    return 0


if __name__ == "__main__":
    sys.exit(main())
