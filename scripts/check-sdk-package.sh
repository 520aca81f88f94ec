#!/usr/bin/env bash
# Checks the SDK's installed package, from a configured build:
#
#   bash scripts/check-sdk-package.sh [BUILD_DIR]      (default: build-asan)
#
# 1. builds what it needs and installs the "zavsdk" component (library,
#    headers, CMake package, pkg-config file) into a temporary prefix;
# 2. the installed headers include only each other and standard headers;
# 3. libzavsdk_cpp.so exports only the SDK's API (nm -D);
# 4. builds examples/ against the prefix alone through find_package(zavsdk),
#    and a small program with one compiler call through pkg-config;
# 5. runs the tracking example on the simulated camera plug-in: a unit
#    written by simcam-demo with its targets standing still, so that their
#    true poses are known; its shared-memory server is read by zav-shm-probe
#    from the build, on segment names with a test suffix.
#
# The example is compiled with the build's own compiler, so that a library
# built with sanitizers finds the runtime it was built for. Everything
# temporary is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$(pwd)

BUILD_DIR=${1:-${BUILD_DIR:-build-asan}}
JOBS=${JOBS:-2}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  echo "check-sdk-package: $BUILD_DIR is not a configured build folder" >&2
  exit 2
fi
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
CXX_USED=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")

# The test command's run tag, when it runs this (see scripts/test.sh).
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zavsdk-package.${ZAV_TEST_RUN:+$ZAV_TEST_RUN.}XXXXXX")
PREFIX="$WORK/prefix"
SUFFIX="_zavsdkpkg_${ZAV_TEST_RUN:+${ZAV_TEST_RUN}_}$$"

# The segments and lock files of the example's command server
# and of its shm-probe carry the test suffix; a crashed run would leave them
# behind.
cleanup() {
  rm -rf "$WORK"
  rm -f /dev/shm/*"$SUFFIX" /tmp/*"$SUFFIX"LK.mutex
}
trap cleanup EXIT

fail() {
  echo "check-sdk-package: $*" >&2
  exit 1
}

step() {
  echo "== $*"
}

step "building and installing the zavsdk component into a temporary prefix"
cmake --build "$BUILD_DIR" -j "$JOBS" --target zavsdk_cpp zav_simcam simcam-demo zav-shm-probe
cmake --install "$BUILD_DIR" --prefix "$PREFIX" --component zavsdk >/dev/null
LIBRARY=$(find "$PREFIX" -name 'libzavsdk_cpp.so.*.*' -type f | head -n 1)
[ -n "$LIBRARY" ] || fail "no libzavsdk_cpp.so.X.Y.Z installed"
LIBDIR=$(dirname "$LIBRARY")
SONAME=$(readelf -d "$LIBRARY" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$SONAME" = "libzavsdk_cpp.so.6" ] || fail "SONAME is '$SONAME', expected libzavsdk_cpp.so.6"
[ -f "$LIBDIR/pkgconfig/zavsdk.pc" ] || fail "no zavsdk.pc installed"
[ -f "$LIBDIR/cmake/zavsdk/zavsdkConfig.cmake" ] || fail "no zavsdkConfig.cmake installed"

step "installed headers include only zavsdk/ and standard headers"
HEADERS="$PREFIX/include/zavsdk"
[ -f "$HEADERS/Tracker.h" ] || fail "no headers in $HEADERS"
FOREIGN=$(grep -h '^[[:space:]]*#[[:space:]]*include' "$HEADERS"/*.h |
  grep -Ev '^[[:space:]]*#[[:space:]]*include[[:space:]]*("zavsdk/[A-Za-z]+\.h"|<[a-z_]+>)' || true)
[ -z "$FOREIGN" ] || fail "installed headers include other headers:
$FOREIGN"
# Each header compiles on its own, with every warning an error.
for header in "$HEADERS"/*.h; do
  printf '#include "zavsdk/%s"\n' "$(basename "$header")" |
    "$CXX_USED" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$PREFIX/include" -x c++ - ||
    fail "zavsdk/$(basename "$header") does not compile on its own"
done
# Headers of the build tree must not have slipped in.
EXTRA=$(find "$PREFIX/include" -type f ! -path "$HEADERS/*" | head -n 5)
[ -z "$EXTRA" ] || fail "files outside include/zavsdk: $EXTRA"

step "libzavsdk_cpp exports only the SDK's API"
# The SDK's classes, free functions and containers, the exception family
# that applications catch, their run-time type data, and the symbols every
# ELF shared object defines.
ALLOWED='^(Norvek::zavsdk::(Tracker|Listener)::'
ALLOWED+='|Norvek::zavsdk::(EnableLogging|GetSdkVersion|GetCameraUrls)\('
ALLOWED+='|Norvek::Utils::(ZavString|ContainerTest|ZavVector<.+>)::'
ALLOWED+='|Norvek::Utils::operator\+\('
ALLOWED+='|Norvek::Utils::Detail::ThrowIndexOutOfRange\('
ALLOWED+='|Norvek::CopyString\('
ALLOWED+='|Norvek::[A-Za-z]*Exception::'
ALLOWED+='|(typeinfo|typeinfo name|vtable) for Norvek::([A-Za-z]*Exception|zavsdk::Listener)$'
ALLOWED+='|(_init|_fini|_edata|_end|__bss_start)$)'
SYMBOLS=$(nm -D --defined-only "$LIBRARY" | awk '{ print $NF }' | c++filt)
[ -n "$SYMBOLS" ] || fail "nm -D found no symbols in $LIBRARY"
UNEXPECTED=$(printf '%s\n' "$SYMBOLS" | grep -Ev "$ALLOWED" || true)
[ -z "$UNEXPECTED" ] || fail "libzavsdk_cpp exports symbols outside the SDK's API:
$(printf '%s\n' "$UNEXPECTED" | head -n 40)"
for needed in 'Norvek::zavsdk::Tracker::Tracker(' 'Norvek::zavsdk::GetSdkVersion()' \
  'Norvek::Utils::ZavString::append(' 'typeinfo for Norvek::ZAVException' \
  'Norvek::Utils::ZavVector<Norvek::zavsdk::TargetPose>::push_back('; do
  # A here-string, not a pipe: grep -q stops at the first match, and under
  # pipefail the writer's SIGPIPE would fail the check when the list is
  # larger than the pipe's buffer.
  grep -qF "$needed" <<<"$SYMBOLS" || fail "libzavsdk_cpp does not export $needed"
done
echo "$(printf '%s\n' "$SYMBOLS" | wc -l) exported symbols, all of the SDK"

step "building examples/ with find_package(zavsdk) from the prefix alone"
cmake -S "$SOURCE_DIR/examples" -B "$WORK/examples" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER="$CXX_USED" -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$WORK/examples-configure.log" ||
  { cat "$WORK/examples-configure.log" >&2; fail "examples/ does not configure"; }
FOUND=$(sed -n 's/^zavsdk_DIR:PATH=//p' "$WORK/examples/CMakeCache.txt")
[ "$FOUND" = "$LIBDIR/cmake/zavsdk" ] || fail "find_package found zavsdk in '$FOUND', not in the prefix"
cmake --build "$WORK/examples" -j "$JOBS"

step "one compiler call with pkg-config"
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"
PC_VERSION=$(pkg-config --modversion zavsdk)
# shellcheck disable=SC2046  # the flags are meant to be split into words
"$CXX_USED" -std=c++17 -Wall -Wextra -Werror "$SOURCE_DIR/examples/version-check/VersionCheck.cpp" \
  $(pkg-config --cflags --libs zavsdk) -o "$WORK/version-check"
SDK_VERSION=$(LD_LIBRARY_PATH="$LIBDIR" "$WORK/version-check")
case "$SDK_VERSION" in
  "$PC_VERSION".*) echo "GetSdkVersion: $SDK_VERSION (package $PC_VERSION)" ;;
  *) fail "GetSdkVersion '$SDK_VERSION' does not match the package version $PC_VERSION" ;;
esac

step "running the tracking example on the simulated camera plug-in"
HOME_DIR="$WORK/home"
CONFIG="$HOME_DIR/.zavkesa"
mkdir -p "$HOME_DIR"
"$BUILD_DIR/tools/simcam/simcam-demo" --out "$CONFIG" --targets 2
# The demo's targets move at random; standing still, each is at its
# position, unrotated.
sed -i 's#<motion>random</motion>#<motion>static</motion>#g' "$CONFIG/simcam.xml"
grep -q '<motion>random</motion>' "$CONFIG/simcam.xml" && fail "a target of the demo unit still moves"
sed 's#<target>#\n<target>#g' "$CONFIG/simcam.xml" |
  sed -n 's#^<target><id>\([0-9]*\)</id>.*<position>\([^ <]*\) \([^ <]*\) \([^ <]*\)</position>.*#model\1 1 0 0 \2 0 1 0 \3 0 0 1 \4#p' \
    >"$WORK/truth.txt"
[ "$(grep -c . "$WORK/truth.txt")" = "2" ] || fail "cannot read the two targets' positions from simcam.xml"

if ! HOME="$HOME_DIR" ZAV_SHM_SUFFIX="$SUFFIX" timeout 180 "$WORK/examples/zavsdk-tracking-app" \
  --config "$CONFIG" --grabber simcam --truth "$WORK/truth.txt" \
  --shm-probe "$BUILD_DIR/tools/shm-probe/zav-shm-probe" >"$WORK/example.log" 2>&1; then
  cat "$WORK/example.log" >&2
  fail "the tracking example failed"
fi
grep -E '^(ok|FAIL) |checks passed' "$WORK/example.log"
echo "check-sdk-package: the installed SDK package works"
