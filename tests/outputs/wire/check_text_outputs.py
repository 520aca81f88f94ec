#!/usr/bin/env python3
"""Reads what the client's DTrack output sends and what its track log writes,
with a reader written from the two formats alone (no project code), and checks
it against the frames this script feeds in through text_outputs_fixture.

Usage: check_text_outputs.py <path of text_outputs_fixture>
       check_text_outputs.py read <port> <count>

The read form listens on 127.0.0.1:<port> for <count> DTrack datagrams of a
running client, checks each one's form and that its angles agree with its
rotation, and prints what it read, one line per item:
  fr <number> / ts <seconds> / 6d <id> <x> <y> <z> <rx> <ry> <rz> <9 rotation values>
(millimetres, degrees, rotation column by column). Exit code 1 on a failed check.
"""

import csv
import math
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile

FIXTURE = sys.argv[1]
NUMBER = r"-?\d+\.\d{8}"
failures = []
checks = [0]


def check(condition, message):
    checks[0] += 1
    if not condition:
        failures.append(message)


# ---- frames -------------------------------------------------------------

def rot_x(deg):
    a = math.radians(deg)
    return [[1, 0, 0], [0, math.cos(a), -math.sin(a)], [0, math.sin(a), math.cos(a)]]


def rot_y(deg):
    a = math.radians(deg)
    return [[math.cos(a), 0, math.sin(a)], [0, 1, 0], [-math.sin(a), 0, math.cos(a)]]


def rot_z(deg):
    a = math.radians(deg)
    return [[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]]


def mul(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(3)) for c in range(3)] for r in range(3)]


IDENTITY = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
# An exact 90 degrees about y after 30 about z (m02 is exactly 1).
Y90_Z30 = [[0, 0, 1], [0.5, math.sqrt(3) / 2, 0], [-math.sqrt(3) / 2, 0.5, 0]]


class Frame:
    def __init__(self, time, targets=(), markers=()):
        self.time = time
        self.targets = list(targets)  # (id, name, (x, y, z), rotation rows)
        self.markers = list(markers)  # (id, (x, y, z))

    def text(self):
        lines = ["F %.9f" % self.time]
        for tid, name, pos, rot in self.targets:
            values = list(pos) + [v for row in rot for v in row]
            lines.append("T %d %s %s" % (tid, name, " ".join("%.9g" % v for v in values)))
        for mid, pos in self.markers:
            lines.append("M %d %s" % (mid, " ".join("%.9g" % v for v in pos)))
        lines.append("E")
        return "\n".join(lines) + "\n"


def run_fixture(args, frames):
    feed = "".join(f.text() for f in frames)
    done = subprocess.run([FIXTURE] + args, input=feed, text=True, capture_output=True,
                          timeout=120)
    check(done.returncode == 0, "fixture %s failed (%d): %s" % (args[0], done.returncode,
                                                              done.stderr))


# ---- DTrack -------------------------------------------------------------

def receiver(address="127.0.0.1", port=0):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, port))
    sock.settimeout(3.0)
    return sock


def group_member(group):
    """A member of the group that hears this machine's own multicast, or None."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((group, 0))
    port = sock.getsockname()[1]
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("0.0.0.0")))
    sock.settimeout(2.0)
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    try:
        probe.sendto(b"probe", (group, port))
        if sock.recv(100) == b"probe":
            return sock, port
    except OSError:
        pass
    return None, 0


def receive_all(sock, count):
    datagrams = []
    try:
        while len(datagrams) < count + 1:  # one more: there must be no extra
            sock.settimeout(3.0 if len(datagrams) < count else 0.3)
            datagrams.append(sock.recv(65536).decode("ascii"))
    except socket.timeout:
        pass
    return datagrams


def angles(rot):
    ry = math.asin(rot[0][2])
    c = math.cos(ry)
    if abs(c) > 0.005:
        rx = math.atan2(-rot[1][2] / c, rot[2][2] / c)
        rz = math.atan2(-rot[0][1] / c, rot[0][0] / c)
    else:
        rx = 0.0
        rz = math.atan2(rot[1][0], rot[1][1])
    return [math.degrees(a) % 360.0 for a in (rx, ry, rz)]


def angle_close(a, b, tolerance=2e-3):
    d = abs(a - b) % 360.0
    return min(d, 360.0 - d) <= tolerance


def parse_datagram(text):
    """The lines of one datagram as a dict keyword -> parsed values."""
    check(text.endswith("\r\n"), "datagram does not end with CR LF: %r" % text[-10:])
    parsed = {}
    for line in text[:-2].split("\r\n"):
        keyword, _, rest = line.partition(" ")
        check(keyword not in parsed, "line %s twice" % keyword)
        if keyword == "fr" or keyword == "6dcal":
            check(re.fullmatch(r"\d+", rest) is not None, "bad %s line %r" % (keyword, line))
            parsed[keyword] = int(rest)
        elif keyword == "ts":
            check(re.fullmatch(NUMBER, rest) is not None, "bad ts line %r" % line)
            parsed[keyword] = float(rest)
        elif keyword in ("6d", "3d"):
            count, _, bodies = rest.partition(" ")
            if keyword == "6d":
                body = r" \[(\d+) 1\.000\]\[(%s(?: %s){5})\]\[(%s(?: %s){8})\]" % (
                    NUMBER, NUMBER, NUMBER, NUMBER)
            else:
                body = r" \[(\d+) 1\.000\]\[(%s(?: %s){2})\]" % (NUMBER, NUMBER)
            items = re.findall(body, " " + bodies if bodies else "")
            check(re.fullmatch("(%s)*" % body, " " + bodies if bodies else "") is not None,
                  "bad %s line %r" % (keyword, line))
            check(int(count) == len(items), "%s count %s for %d items" % (keyword, count,
                                                                        len(items)))
            parsed[keyword] = [(int(i[0]),) + tuple([float(v) for v in part.split(" ")]
                                                    for part in i[1:]) for i in items]
        else:
            check(False, "unknown line %r" % line)
    order = [k for k in ("fr", "ts", "6d", "3d", "6dcal") if k in parsed]
    check(list(parsed) == order, "lines out of order: %s" % list(parsed))
    return parsed


def check_dtrack_values(datagram, number, frame, first_time, flags):
    p = parse_datagram(datagram)
    check(p.get("fr") == number, "frame %d numbered %s" % (number, p.get("fr")))
    check(("ts" in p) == ("ts" in flags), "ts line presence, frame %d" % number)
    if "ts" in p:
        check(abs(p["ts"] - (frame.time - first_time)) < 1e-6,
              "ts %s, frame %d" % (p["ts"], number))
    if "6d" in flags:
        check(len(p.get("6d", [])) == len(frame.targets), "6d count, frame %d" % number)
        for got, (tid, _, pos, rot) in zip(p.get("6d", []), frame.targets):
            gid, pose, matrix = got
            check(gid == tid, "target id %d for %d" % (gid, tid))
            for g, w in zip(pose[:3], pos):
                check(abs(g - w * 1000) < 1e-3, "position %s mm for %s m" % (g, w))
            for g, w in zip(pose[3:], angles(rot)):
                check(0 <= g < 360 and angle_close(g, w), "angle %s for %s" % (g, w))
            by_columns = [rot[r][c] for c in range(3) for r in range(3)]
            for g, w in zip(matrix, by_columns):
                check(abs(g - w) < 1e-6, "rotation %s for %s" % (g, w))
    if "3d" in flags:
        check(len(p.get("3d", [])) == len(frame.markers), "3d count, frame %d" % number)
        for (gid, pos), (mid, want) in zip(p.get("3d", []), frame.markers):
            check(gid == mid, "marker id %d for %d" % (gid, mid))
            for g, w in zip(pos, want):
                check(abs(g - w * 1000) < 1e-3, "marker %s mm for %s m" % (g, w))
    if "6dcal" in flags:
        check(p.get("6dcal") == 3, "6dcal %s" % p.get("6dcal"))


def run_dtrack(flags, frames, member, group_port, group):
    first, third = receiver(), receiver()
    args = ["dtrack", ",".join(flags) or "none", str(first.getsockname()[1]),
            str(third.getsockname()[1]), group if member else "-", str(group_port)]
    run_fixture(args, frames)
    at_first = receive_all(first, len(frames))
    at_third = receive_all(third, len(frames))
    check(len(at_first) == len(frames), "%d datagrams at 0 for %d frames" % (len(at_first),
                                                                           len(frames)))
    check(at_first == at_third, "destinations 0 and 2 differ")
    if member:
        check(receive_all(member, len(frames)) == at_first, "the group got other datagrams")
    for number, (datagram, frame) in enumerate(zip(at_first, frames)):
        check_dtrack_values(datagram, number, frame, frames[0].time, flags)
    return at_first


def check_dtrack():
    group = "239.255.42.%d" % (os.getpid() % 200 + 20)
    member, group_port = group_member(group)
    if member is None:
        print("multicast: no route on this machine, group not checked")

    # The format's own example is the sixth frame after a start.
    example = ("fr 5\r\nts 2.50000000\r\n"
               "6d 1 [7 1.000][100.00000000 -200.00000000 300.00000000 -0.00000000 0.00000000 "
               "-0.00000000][1.00000000 0.00000000 0.00000000 0.00000000 1.00000000 0.00000000 "
               "0.00000000 0.00000000 1.00000000]\r\n")
    frames = [Frame(1000.0 + 0.5 * i, [(3, "other", (0.5, 0.25, -1.0), rot_z(-10))])
              for i in range(5)]
    frames.append(Frame(1002.5, [(7, "example", (0.1, -0.2, 0.3), IDENTITY)]))
    got = run_dtrack(["ts", "6d"], frames, member, group_port, group)
    check(len(got) == 6 and got[5] == example, "the example frame: %r" % (got[5:6],))

    frames = [
        Frame(7.25, [(1, "a", (0.1, 0.2, 0.3), rot_z(-10)), (1, "b", (-1.5, 0, 2), Y90_Z30)],
              [(9, (0.001, 0.002, 0.003)), (4, (-1, 0, 1))]),
        Frame(7.5),  # nothing in view
        Frame(8.0, [(12, "c", (0, 0, 0), mul(rot_x(40), mul(rot_y(-25), rot_z(170))))],
              [(1, (0.5, 0.5, 0.5))]),
    ]
    run_dtrack(["ts", "6d", "3d", "6dcal"], frames, member, group_port, group)

    got = run_dtrack([], frames, member, group_port, group)
    check(got == ["fr %d\r\n" % i for i in range(len(frames))], "all flags off: %r" % got)


# ---- CSV ----------------------------------------------------------------

def number(text, decimal):
    check(re.fullmatch(r"-?\d+" + re.escape(decimal) + r"\d{8}", text) is not None,
          "number %r" % text)
    return float(text.replace(decimal, "."))


def check_csv_file(path, sep, decimal, relative, frames, logged):
    with open(path, newline="") as f:
        rows = list(csv.reader(f, delimiter=sep))
    group = ["name", "x", "y", "z", "a1", "a2", "a3"]
    header = ["Frame", "timestamp", "numdevs"] + group * 2 + ["numpnts", "id", "x", "y", "z"]
    check(rows and rows[0] == header, "header %r" % (rows[:1],))
    check(len(rows) == logged + 1, "%d rows for %d frames" % (len(rows) - 1, logged))
    for n, (row, frame) in enumerate(zip(rows[1:], frames)):
        check(row[0] == str(n), "frame number %r" % row[0])
        want_time = frame.time - frames[0].time if relative else frame.time
        check(abs(number(row[1], decimal) - want_time) < 1e-6, "time %r" % row[1])
        check(row[2] == "2", "numdevs %r" % row[2])
        for k, name in enumerate(["A", "B"]):
            fields = row[3 + 7 * k: 10 + 7 * k]
            check(fields[0] == name, "group %d named %r" % (k, fields[0]))
            target = [t for t in frame.targets if t[1] == name]
            if not target:
                check(fields[1:] == [""] * 6, "absent %s: %r" % (name, fields))
                continue
            _, _, pos, rot = target[0]
            for g, w in zip(fields[1:4], pos):
                check(abs(number(g, decimal) - w) < 1e-6, "%s position %r for %s" % (name, g, w))
            for g, w in zip(fields[4:7], angles(rot)):
                check(angle_close(number(g, decimal), w), "%s angle %r for %s" % (name, g, w))
        markers = row[17:]
        check(markers[0] == str(len(frame.markers)), "numpnts %r" % markers[0])
        want = sorted(frame.markers, key=lambda m: m[0])
        check(len(markers) == 1 + 4 * len(want), "marker fields %r" % markers)
        for i, (mid, pos) in enumerate(want):
            got = markers[1 + 4 * i: 5 + 4 * i]
            check(got[0] == str(mid), "marker order: %r" % got)
            for g, w in zip(got[1:], pos):
                check(abs(number(g, decimal) - w) < 1e-6, "marker %r for %s" % (g, w))


def check_csv():
    frames = [
        Frame(500.125, [(1, "A", (0.1, -0.2, 0.3), rot_z(-10))], [(7, (1, 2, 3)), (2, (4, 5, 6)),
                                                                  (5, (7, 8, 9))]),
        Frame(500.25, [(2, "B", (1, 1, 1), Y90_Z30), (1, "A", (0, 0, 0), IDENTITY)]),
        Frame(500.5),
        Frame(501.0, [(9, "C", (1, 2, 3), IDENTITY)], [(1, (0.5, 0.25, 0.125))]),
        Frame(502.0, [(2, "B", (0.5, 0.5, 0.5), rot_x(30))]),
    ]
    with tempfile.TemporaryDirectory() as folder:
        cases = [(",", ".", True, 0, 5), (";", ",", False, 0, 5), (";", ",", True, 3, 3)]
        for i, (sep, decimal, relative, limit, logged) in enumerate(cases):
            path = os.path.join(folder, "log%d.csv" % i)
            run_fixture(["csv", path, sep, decimal, "1" if relative else "0", "1", str(limit),
                         "A,B"], frames)
            check_csv_file(path, sep, decimal, relative, frames, logged)


def read_from_client(port, count):
    sock = receiver("127.0.0.1", port)
    sock.settimeout(90.0)  # the client may still be starting its unit
    for _ in range(count):
        p = parse_datagram(sock.recv(65536).decode("ascii"))
        print("fr %d" % p.get("fr", -1))
        if "ts" in p:
            print("ts %.8f" % p["ts"])
        for tid, pose, matrix in p.get("6d", []):
            rot = [[matrix[3 * c + r] for c in range(3)] for r in range(3)]
            for g, w in zip(pose[3:], angles(rot)):
                check(angle_close(g, w, 0.01), "angle %s for %s (target %d)" % (g, w, tid))
            print("6d %d %s" % (tid, " ".join("%.8f" % v for v in pose + matrix)))
    sock.close()


if len(sys.argv) == 4 and sys.argv[1] == "read":
    read_from_client(int(sys.argv[2]), int(sys.argv[3]))
else:
    check_dtrack()
    check_csv()
for failure in failures:
    print("FAIL:", failure)
print("%d checks, %d failures" % (checks[0], len(failures)))
sys.exit(1 if failures else 0)
