#!/usr/bin/env python3
"""An outside VRPN client, written from the VRPN wire protocol (07.34) alone
and sharing no code with the client's server, run against the output in a
process of its own (vrpn_fixture_server).

Usage: vrpn_outside_client.py <path of vrpn_fixture_server>
       vrpn_outside_client.py follow <tracker>@<host>[:<port>] [<source address>]
       vrpn_outside_client.py follow <tracker>@tcp://<host>[:<port>] [<source address>]
       vrpn_outside_client.py watch <tracker>@<host>[:<port>] [<source address>]

The follow form is a stand-in for a stock client against a running server:
the first name asks the server over UDP to call back, the tcp:// one
connects directly; the connection starts from <source address> (default
127.0.0.1), which the server shows as the client's machine name. It prints
"report <sensor> <x> <y> <z> <qx> <qy> <qz> <qw>" for the tracker's first
REPORTS position reports, "pong" once a ping is answered, then "ready"; it
stays connected, reading, until its stdin closes. The watch form prints
"ready" once connected and then every report as it comes, until the server
or its stdin closes.
"""

import math
import os
import select
import socket
import struct
import subprocess
import sys
import time
import unittest

FIXTURE = None
TRACKER = "zavtrack0"
POS_QUAT = "vrpn_Tracker Pos_Quat"
PING = "vrpn_Base ping_message"
PONG = "vrpn_Base pong_message"
SENDER_DESCRIPTION, TYPE_DESCRIPTION, UDP_DESCRIPTION, LOG_DESCRIPTION = -1, -2, -3, -4
DEADLINE = 20.0  # generous: CI may run on two busy cores


def pad8(n):
    return (n + 7) // 8 * 8


def message(sender, mtype, payload=b""):
    """Header: length (header + payload, unpadded), seconds, microseconds,
    sender, type, 4 pad bytes; then the payload padded to 8 bytes."""
    now = time.time()
    header = struct.pack(">IiiiI4x", 24 + len(payload), int(now), int((now % 1) * 1e6),
                         sender, mtype & 0xFFFFFFFF)
    return header + payload + b"\0" * (pad8(len(payload)) - len(payload))


def description(kind, ident, name):
    text = name.encode() + b"\0"
    return message(ident, kind, struct.pack(">i", len(text)) + text)


class Fixture:
    """The server process; reads its report lines."""

    def __init__(self, port, frames):
        self.proc = subprocess.Popen([FIXTURE, str(port), frames], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.lines = []
        self.pending = b""

    def wait_line(self, predicate, deadline=DEADLINE):
        end = time.time() + deadline
        while time.time() < end:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                line = line.decode()
                self.lines.append(line)
                if predicate(line):
                    return line
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                self.pending += chunk
        raise AssertionError("fixture never printed the line; it printed %r" % self.lines)

    def port(self):
        return int(self.wait_line(lambda l: l.startswith("port ")).split()[1])

    def wait_clients(self, names):
        want = "clients " + ",".join(names)
        self.wait_line(lambda l: l == want)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=DEADLINE)
        self.proc.stdout.close()


class Client:
    """One VRPN client connection over TCP."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(DEADLINE)
        self.buffer = b""
        self.senders = {}  # the server's ids -> names
        self.types = {}

    @staticmethod
    def direct(port, source="127.0.0.1", host="127.0.0.1", tracker=TRACKER, udp_port=4500):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((source, 0))
        sock.connect((host, port))
        return Client(sock).handshake(tracker, udp_port)

    @staticmethod
    def by_udp_request(port, named_host=None, source="127.0.0.1", host="127.0.0.1",
                       tracker=TRACKER):
        """Listens, asks the server over UDP to call back, accepts its call."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind((source, 0))
        listener.listen(1)
        request = ("%s %d" % (named_host or source, listener.getsockname()[1])).encode() + b"\0"
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((source, 0))
        end = time.time() + DEADLINE
        try:
            while time.time() < end:
                udp.sendto(request, (host, port))
                ready, _, _ = select.select([listener], [], [], 1.0)
                if ready:
                    sock, _ = listener.accept()
                    return Client(sock).handshake(tracker)
        finally:
            udp.close()
            listener.close()
        raise AssertionError("the server never called back")

    def handshake(self, tracker=TRACKER, udp_port=4500):
        self.sock.sendall(b"vrpn: ver. 07.34  0".ljust(24, b"\0"))
        cookie = self.read_exact(24)
        assert cookie.startswith(b"vrpn: ver. 07."), cookie
        # What a stock client sends next: its own names and a UDP channel
        # offer, which the server may ignore.
        self.sock.sendall(description(SENDER_DESCRIPTION, 0, tracker) +
                          description(TYPE_DESCRIPTION, 0, PING) +
                          description(TYPE_DESCRIPTION, 1, PONG) +
                          message(udp_port, UDP_DESCRIPTION, b"127.0.0.1\0"))
        return self

    def read_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("server closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def next_message(self):
        """(sender name, type name, payload) of the next user message;
        descriptions are recorded on the way."""
        while True:
            length, _, _, sender, mtype = struct.unpack(">IiiiI4x", self.read_exact(24))
            assert length >= 24, length
            body = self.read_exact(pad8(length - 24))[:length - 24]
            mtype = struct.unpack(">i", struct.pack(">I", mtype))[0]
            if mtype in (SENDER_DESCRIPTION, TYPE_DESCRIPTION):
                (n,) = struct.unpack(">i", body[:4])
                name = body[4:4 + n].rstrip(b"\0").decode()
                (self.senders if mtype == SENDER_DESCRIPTION else self.types)[sender] = name
                continue
            assert mtype >= 0, mtype
            return self.senders.get(sender), self.types.get(mtype), body

    def next_of(self, type_name):
        while True:
            sender, mtype, body = self.next_message()
            if mtype == type_name:
                return sender, body

    def ping(self):
        self.sock.sendall(message(0, 0))
        sender, _ = self.next_of(PONG)
        return sender

    def close(self):
        self.sock.close()


def report(body):
    sensor, _ = struct.unpack(">ii", body[:8])
    values = struct.unpack(">7d", body[8:64])
    return sensor, values[:3], values[3:]


def same_rotation(q, expected):
    return (all(abs(a - b) < 1e-6 for a, b in zip(q, expected)) or
            all(abs(a + b) < 1e-6 for a, b in zip(q, expected)))


# The fixture's frame: id 7 rotated 90 degrees about z, id 7 unrotated, id 3
# rotated 180 degrees about x.
H = math.sqrt(0.5)
TRUTH = [(7, (0.1, -0.2, 0.3), (0, 0, H, H)),
         (7, (1.0, 2.0, 3.0), (0, 0, 0, 1)),
         (3, (-0.5, 0.25, 1.5), (1, 0, 0, 0))]


class OutsideClient(unittest.TestCase):

    def setUp(self):
        self.fixtures = []
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            client.close()
        for fixture in self.fixtures:
            fixture.close()

    def start(self, frames, port=0):
        fixture = Fixture(port, frames)
        self.fixtures.append(fixture)
        return fixture

    def keep(self, client):
        self.clients.append(client)
        return client

    def read_frame(self, client):
        """Reports until one frame's three, in order (a frame starts at the
        first report of the first target's position)."""
        while True:
            sender, body = client.next_of(POS_QUAT)
            self.assertEqual(TRACKER, sender)
            sensor, position, _ = report(body)
            if sensor == 7 and abs(position[0] - 0.1) < 1e-6:
                break
        got = [report(body)]
        for _ in range(2):
            got.append(report(client.next_of(POS_QUAT)[1]))
        return got

    def check_truth(self, reports):
        for (sensor, position, quat), (want_sensor, want_pos, want_quat) in zip(reports, TRUTH):
            self.assertEqual(want_sensor, sensor)
            for a, b in zip(position, want_pos):
                self.assertAlmostEqual(b, a, places=6)
            self.assertTrue(same_rotation(quat, want_quat), (quat, want_quat))

    def test_both_ways_in_give_the_targets(self):
        fixture = self.start("targets")
        port = fixture.port()
        for connect in (Client.direct, Client.by_udp_request):
            with self.subTest(connect=connect.__name__):
                client = self.keep(connect(port))
                # Two targets with one id: two reports of sensor 7, in order.
                self.check_truth(self.read_frame(client))

    def test_a_request_naming_another_host_is_answered_at_its_sender(self):
        fixture = self.start("targets")
        client = self.keep(Client.by_udp_request(fixture.port(), named_host="192.0.2.1"))
        self.check_truth(self.read_frame(client))

    def test_served_without_targets_and_without_frames(self):
        for frames in ("empty", "none"):
            with self.subTest(frames=frames):
                fixture = self.start(frames)
                client = self.keep(Client.direct(fixture.port()))
                self.assertEqual(TRACKER, client.ping())
                fixture.wait_clients(["127.0.0.1"])
                # Nothing but the pong came: no reports.
                client.sock.settimeout(0.3)
                with self.assertRaises(socket.timeout):
                    client.next_message()

    def test_two_clients_and_a_drop(self):
        fixture = self.start("targets")
        port = fixture.port()
        first = Client.direct(port, source="127.0.0.2")
        fixture.wait_clients(["127.0.0.2"])
        second = self.keep(Client.by_udp_request(port))
        fixture.wait_clients(["127.0.0.2", "127.0.0.1"])
        self.check_truth(self.read_frame(first))
        self.check_truth(self.read_frame(second))
        first.close()
        # The name that goes is the one that left.
        fixture.wait_clients(["127.0.0.1"])
        self.check_truth(self.read_frame(second))
        self.assertEqual(TRACKER, second.ping())

    def test_busy_port_is_reported_and_not_served(self):
        busy = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        try:
            fixture = self.start("targets", port=busy.getsockname()[1])
            fixture.wait_line(lambda l: l == "box VRPN initialization error|"
                                             "Cannot initialize VRPN with the current settings.")
            fixture.wait_line(lambda l: l == "running 0")
        finally:
            busy.close()


VRPN_PORT = 3883
REPORTS = 40


def parse_device(name):
    """(tracker, host, port, direct) of a name as a stock client takes it."""
    tracker, _, place = name.partition("@")
    direct = place.startswith("tcp://")
    if direct:
        place = place[len("tcp://"):]
    host, _, port = place.partition(":")
    if not tracker or not host:
        raise SystemExit("not a device name: %r" % name)
    return tracker, host, int(port) if port else VRPN_PORT, direct


def follow(name, source="127.0.0.1"):
    tracker, host, port, direct = parse_device(name)
    if direct:
        client = Client.direct(port, source=source, host=host, tracker=tracker)
    else:
        client = Client.by_udp_request(port, source=source, host=host, tracker=tracker)
    out = sys.stdout
    seen = 0
    while seen < REPORTS:
        sender, body = client.next_of(POS_QUAT)
        if sender != tracker:
            continue
        sensor, position, quat = report(body)
        out.write("report %d %s\n" % (sensor, " ".join("%.9f" % v for v in position + quat)))
        seen += 1
    client.sock.sendall(message(0, 0))
    while client.next_message()[1] != PONG:
        pass
    out.write("pong\nready\n")
    out.flush()
    # Connected until told to go; what keeps coming is read and dropped, so
    # the server never finds this client stuck.
    client.sock.setblocking(False)
    stdin = sys.stdin.fileno()
    while True:
        ready, _, _ = select.select([stdin, client.sock], [], [], 1.0)
        if stdin in ready and not os.read(stdin, 4096):
            break
        if client.sock in ready:
            try:
                if not client.sock.recv(65536):
                    raise SystemExit("the server closed the connection")
            except BlockingIOError:
                pass
    client.close()


def take_messages(client, data, tracker, out):
    """Writes the tracker's position reports among the whole messages at the
    start of `data`; returns what is left (a message not yet whole)."""
    while len(data) >= 24:
        length, _, _, sender, mtype = struct.unpack(">IiiiI4x", data[:24])
        if len(data) < 24 + pad8(length - 24):
            break
        body = data[24:length]
        data = data[24 + pad8(length - 24):]
        mtype = struct.unpack(">i", struct.pack(">I", mtype))[0]
        if mtype in (SENDER_DESCRIPTION, TYPE_DESCRIPTION):
            (n,) = struct.unpack(">i", body[:4])
            named = body[4:4 + n].rstrip(b"\0").decode()
            (client.senders if mtype == SENDER_DESCRIPTION else client.types)[sender] = named
        elif client.types.get(mtype) == POS_QUAT and client.senders.get(sender) == tracker:
            sensor, position, quat = report(body)
            out.write("report %d %s\n" % (sensor, " ".join("%.9f" % v for v in position + quat)))
    return data


def watch(name, source="127.0.0.1"):
    """Prints every position report of the tracker as it comes (over TCP,
    and over the UDP channel it offers as a stock client does), until the
    server closes the connection or stdin closes."""
    tracker, host, port, _ = parse_device(name)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((source, 0))
    client = Client.direct(port, source=source, host=host, tracker=tracker,
                           udp_port=udp.getsockname()[1])
    client.sock.setblocking(False)
    out = sys.stdout
    out.write("ready\n")
    out.flush()
    stdin = sys.stdin.fileno()
    while True:
        ready, _, _ = select.select([stdin, client.sock, udp], [], [], 1.0)
        if stdin in ready and not os.read(stdin, 4096):
            break
        if udp in ready:
            take_messages(client, udp.recv(65536), tracker, out)
        if client.sock in ready:
            try:
                chunk = client.sock.recv(65536)
            except BlockingIOError:
                chunk = b"-"
            except OSError:
                chunk = b""
            if not chunk:
                break
            if chunk != b"-":
                client.buffer = take_messages(client, client.buffer + chunk, tracker, out)
        out.flush()
    client.close()
    udp.close()


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] in ("follow", "watch"):
        (follow if sys.argv[1] == "follow" else watch)(*sys.argv[2:4])
        sys.exit(0)
    FIXTURE = sys.argv.pop(1)
    unittest.main()
