#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks against.
# Run as root (or through sudo) on Debian 12.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld
  # the main job shows the REST server's answers with curl
  curl
  # the outputs guide's readers and the suite's checks of the outputs are
  # Python 3 programs; the network outputs' benchmarks route multicast groups
  # over loopback with ip (bench/with-loopback-group.sh)
  python3 iproute2
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # tests: the REST data stream in a real browser; load benchmark of the REST server
  chromium wrk
  # the REST server's hostile-load bench also runs a peer's attack tool
  # (bench/rest-slow-clients.sh --mode slowhttptest-*)
  slowhttptest
  # tracking core
  libpoco-dev
  libboost-dev libboost-serialization-dev libboost-thread-dev libboost-system-dev
  libboost-filesystem-dev libboost-date-time-dev libboost-program-options-dev
  libboost-graph-dev
  libnewmat10-dev libeigen3-dev libtinyxml-dev libnlopt-dev libnlopt-cxx-dev libfreeimage-dev
  # client (registration bundle adjustment)
  libceres-dev
  # desktop client: FLTK with OpenGL and GLU; its tests run the real windows
  # under a virtual X server with Mesa's software OpenGL
  libfltk1.3-dev libglu1-mesa-dev libgl1-mesa-dri libpng-dev xvfb xauth
  # build-time asset generator: the texture font is rendered from DejaVu Sans
  libfreetype-dev fonts-dejavu-core
)

# Another apt process (a fresh machine's daily update, an unattended upgrade)
# may hold the package locks for a while: wait for them, up to
# ZAV_APT_LOCK_WAIT seconds (default 600), instead of failing at once.
LOCK_WAIT=${ZAV_APT_LOCK_WAIT:-600}
case "$LOCK_WAIT" in
  '' | *[!0-9]*)
    echo "install-deps.sh: ZAV_APT_LOCK_WAIT must be a number of seconds" >&2
    exit 2
    ;;
esac

export DEBIAN_FRONTEND=noninteractive

# apt-get update takes the package lists' lock, for which apt has no wait of
# its own (DPkg::Lock::Timeout covers the dpkg lock only): retried while
# another process holds it.
update_package_lists() {
  local deadline=$((SECONDS + LOCK_WAIT)) errors status told=0
  errors=$(mktemp)
  while true; do
    status=0
    $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" update 2>"$errors" || status=$?
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock' "$errors" ||
      [ "$SECONDS" -ge "$deadline" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return "$status"
    fi
    if [ "$told" = "0" ]; then
      echo "install-deps.sh: another apt process holds the package lists' lock; waiting for it" >&2
      told=1
    fi
    sleep 5
  done
}

update_package_lists
$SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" install -y --no-install-recommends "${PACKAGES[@]}"
