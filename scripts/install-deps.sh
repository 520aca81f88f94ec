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
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # tests: the REST data stream in a real browser; load benchmark of the REST server
  chromium wrk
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

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
