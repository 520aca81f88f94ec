#!/usr/bin/env python3
"""A probe of the REST server, for bench/rest-slow-clients.sh.

Asks one request on an open-loop schedule, each time on a new connection,
for SECONDS: a request is due every INTERVAL, and goes at its time whether
or not the ones before have been answered. It writes a line "STATUS
SECONDS" for each, the time from when the request was due to its whole
answer (status 000: no answer within TIMEOUT seconds of that time), so that
a stall of the server counts once for every request due during it, and a
percentile of the times means what it says. One process for the whole run,
so that a machine that is slow to start processes does not thin out the
samples; the lines come in the order the answers do.

  python3 bench/rest-probe.py --port PORT --request get|upload \
      [--interval 0.1] [--seconds 30] [--timeout 5] [--pace BYTES] [--out FILE]

get: GET GetVersionInfo. upload: a 60 KiB SetExposure body (a value within
the simulated camera's range padded with blanks) sent right after its head,
at the speed of the link, or at --pace bytes a second (in pieces of 5,000
bytes, each at its time). Loopback addresses only.
"""

import argparse
import ipaddress
import socket
import sys
import threading
import time

HOST = b"Host: 127.0.0.1\r\n"
UPLOAD_SIZE = 60 * 1024


def upload_request():
    start, end = b'{"Exposure": 2.5', b"}"
    body = start + b" " * (UPLOAD_SIZE - len(start) - len(end)) + end
    return (b"POST /ZAVapi/SetExposure HTTP/1.1\r\n" + HOST +
            b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


REQUESTS = {
    "get": b"GET /ZAVapi/GetVersionInfo HTTP/1.1\r\n" + HOST + b"\r\n",
    "upload": upload_request(),
}


class TimedOut(Exception):
    pass


PIECE = 5000


def send_paced(sock, request, pace, left):
    """Sends `request` at `pace` bytes a second (0: at once)."""
    if pace <= 0:
        sock.sendall(request)
        return
    start = time.monotonic()
    for sent in range(0, len(request), PIECE):
        wait = start + sent / pace - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        sock.settimeout(left())
        sock.sendall(request[sent:sent + PIECE])


def ask(address, request, timeout, due, pace):
    """The answer's status (0: none) and the seconds from `due` to it."""
    start = due
    deadline = start + timeout

    def left():
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimedOut()
        return remaining

    try:
        with socket.create_connection(address, timeout=left()) as sock:
            sock.settimeout(left())
            send_paced(sock, request, pace, left)
            received = b""
            while b"\r\n\r\n" not in received:
                sock.settimeout(left())
                data = sock.recv(65536)
                if not data:
                    return 0, time.monotonic() - start
                received += data
            head, _, body = received.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            parts = lines[0].split()
            code = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length" and value.strip().isdigit():
                    length = int(value.strip())
            while len(body) < length:
                sock.settimeout(left())
                data = sock.recv(65536)
                if not data:
                    break
                body += data
            return code, time.monotonic() - start
    except (OSError, TimedOut):
        return 0, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--request", choices=sorted(REQUESTS), required=True)
    parser.add_argument("--interval", type=float, default=0.1)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--timeout", type=float, default=5)
    parser.add_argument("--pace", type=float, default=0)
    parser.add_argument("--out")
    args = parser.parse_args()
    if not ipaddress.ip_address(args.host) in ipaddress.ip_network("127.0.0.0/8"):
        parser.error("only loopback addresses (127.0.0.0/8) are accepted")
    if not 0 < args.seconds <= 900 or not 0 < args.timeout <= 60 or args.interval < 0.01:
        parser.error("1 to 900 seconds, a timeout of 60 s at most, an interval of 10 ms at least")
    if args.pace < 0 or 0 < args.pace < 10000:
        parser.error("a pace of 10,000 bytes a second at least (0: at once)")
    out = open(args.out, "a") if args.out else sys.stdout
    lock = threading.Lock()
    request = REQUESTS[args.request]

    def probe(due):
        code, seconds = ask((args.host, args.port), request, args.timeout, due, args.pace)
        with lock:
            out.write("%03d %.6f\n" % (code, seconds))
            out.flush()

    # At most TIMEOUT / INTERVAL requests are under way at once, each on a
    # thread of its own; every one ends within its timeout.
    start = time.monotonic()
    probes = []
    for number in range(int(args.seconds / args.interval)):
        due = start + number * args.interval
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        thread = threading.Thread(target=probe, args=(due,))
        thread.start()
        probes.append(thread)
        probes = [p for p in probes if p.is_alive()]
    for thread in probes:
        thread.join()
    return 0


if __name__ == "__main__":
    sys.exit(main())
