#!/usr/bin/env bash
# Runs a benchmark of the network outputs with the multicast groups routed
# over loopback: the setting of a lab whose DTrack readers run on the same
# machine and whose network holds no group traffic. The program runs in a
# network namespace of its own (only loopback, with the route for
# 224.0.0.0/4 on it), so the machine's routes stay as they are. Without
# this the group takes the machine's route, usually out through its network
# interface, where a datagram larger than the link's MTU leaves in fragments.
#
#   bench/with-loopback-group.sh build-release/bench/text_outputs_bench [options]
#
# Needs unprivileged user namespaces (unshare -r) and iproute2.
set -euo pipefail
exec unshare -rn sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec "$@"' \
  with-loopback-group "$@"
