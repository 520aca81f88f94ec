#!/usr/bin/env bash
# GCC's warnings on every source of the libraries, the programs and the
# tests as a Release build sees them.
#
# The test command builds with Clang, whose warnings are not GCC's: GCC
# warns of an else that could belong to either of two ifs (an unbraced if
# around a GoogleTest assertion is one), and only when it optimises does it
# warn of values that may be used uninitialised or of writes past an object.
# So every source is compiled once more with GCC at the Release
# optimisation with -Werror, each on its own: nothing is linked.
#
# Usage: scripts/check-gcc-warnings.sh [build folder]; JOBS=N sets the
# parallel compilations.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build-gcc}
JOBS=${JOBS:-$(nproc)}

# No precompiled header: each command then stands alone, without the header
# file that a build would make first (which saves no time here: the
# optimisation, not the parsing, takes most of it).
CC=gcc CXX=g++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZAV_BUILD_TESTS=ON -DZAV_WERROR=ON -DZAV_PCH=OFF >/dev/null

# The compile command of every object, writing its object and its
# dependency list nowhere. Sources that the build generates (embedded data)
# are left out: nothing makes them here.
BUILD_ABS=$(cd "$BUILD_DIR" && pwd)
COMMANDS=$(ninja -C "$BUILD_DIR" -t targets all | sed -n 's/^\([^:]*\.o\):.*/\1/p' |
  while read -r object; do
    ninja -C "$BUILD_DIR" -t commands -s "$object" |
      sed -e 's| -o [^ ]*| -o /dev/null|' -e 's| -MF [^ ]*| -MF /dev/null|'
  done | grep -v -F -e " -c $BUILD_ABS/")

echo "check-gcc-warnings: compiling $(wc -l <<<"$COMMANDS") sources with GCC"
cd "$BUILD_DIR"
xargs -d '\n' -P "$JOBS" -n 1 sh -c 'eval "$1"' sh <<<"$COMMANDS"
echo "check-gcc-warnings: no warnings"
