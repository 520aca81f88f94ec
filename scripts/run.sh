#!/usr/bin/env bash
# Installs the dependencies, builds the release configuration (programs, tools
# and benchmarks) and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${ZAV_SKIP_INSTALL:-0}" != "1" ]; then
  bash scripts/install-deps.sh
fi

BUILD_DIR=${BUILD_DIR:-build-release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAV_BUILD_TESTS=OFF -DZAV_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "$(nproc)"

# Until the tracking server program exists, the main job is the tracking
# demo: the point detector and tracker on the simulated stereo unit in real
# time. Arguments are passed on (--seconds, --targets, --noise, --framerate).
exec "$BUILD_DIR/tools/track-demo/zav-track-demo" "$@"
