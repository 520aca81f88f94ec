#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${ZAV_SKIP_INSTALL:-0}" != "1" ]; then
  bash scripts/install-deps.sh
fi

# Clang is preferred: its sanitizers are the reference ones and it also builds
# the libFuzzer targets, which GCC cannot.
if [ -z "${CXX:-}" ] && command -v clang++ >/dev/null && command -v clang >/dev/null; then
  export CC=clang CXX=clang++
fi

BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}

# What the suite's tests and checks create outside their build folder, and
# only what this run creates: the run has a tag and a folder of its own
# (ZAV_TEST_RUN, ZAV_TEST_RUN_DIR; zavtest::RunTag in tests/TestSupport.h),
# every folder, file and shared-memory channel a test makes under /tmp and
# /dev/shm carries the tag in its name, and every System V block key a test
# uses (0x2A......, 0x2B......, 0x5A0....., 0x5B0....., 0x5C0.....; its
# semaphore set's and other clients' keys follow it, up to 3 above) is
# noted in the folder, which names the desktop client's instance lock files
# (/tmp/zavclient<uid>-<key>.lock) and this user's System V output blocks
# and semaphore sets of the run. A second run of the suite beside this one,
# a client started by hand or on a block key of its own, or a browser of the
# user's, is not this run's. Every test removes what it makes; the run fails
# when something of its own is left at its end.
RUN_START=$(date +%s)
ZAV_TEST_RUN=r$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
ZAV_TEST_RUN_DIR=$(mktemp -d "/tmp/zavrun.$ZAV_TEST_RUN.XXXXXX")
export ZAV_TEST_RUN ZAV_TEST_RUN_DIR
trap 'rm -rf "$ZAV_TEST_RUN_DIR"' EXIT

is_test_block_key() {
  local key=$1
  ((key >= 0x2A000000 && key <= 0x2BFFFFFF)) ||
    ((key >= 0x5A000000 && key <= 0x5A0FFFFF)) ||
    ((key >= 0x5B000000 && key <= 0x5B0FFFFF)) ||
    ((key >= 0x5C000000 && key <= 0x5C0FFFFF))
}

# Whether the test key `key` is one this run noted (or up to 3 above one).
declare -A RUN_KEYS=()
is_run_key() {
  local key=$1 below
  is_test_block_key "$key" || return 1
  for below in 0 1 2 3; do
    [ -n "${RUN_KEYS[$((key - below))]:-}" ] && return 0
  done
  return 1
}

suite_objects() {
  local tag=$ZAV_TEST_RUN prefix
  local names=()
  for prefix in zavtest. zavfuzz. zavquit. zaveditexit. zaveditint. zavtraining. zav-editpage- \
    zav-ifpage- zav-reachbaton- zav-guide-reader- zav-lock-inside- trackerview-cam vrpn-log- \
    zavsdk-package.; do
    names+=(-o -name "$prefix$tag.*")
  done
  names+=(-o -name "*_zavtest_${tag}_*" -o -name "*_zavsdkpkg_${tag}_*")
  find /tmp /dev/shm -maxdepth 1 -mindepth 1 -user "$(id -u)" \( "${names[@]:1}" \) -print \
    2>/dev/null || true
  local noted
  if [ -f "$ZAV_TEST_RUN_DIR/keys" ]; then
    while read -r noted; do RUN_KEYS[$noted]=1; done <"$ZAV_TEST_RUN_DIR/keys"
  fi
  local lock key
  for lock in /tmp/zavclient*-*.lock; do
    [ -e "$lock" ] || [ -L "$lock" ] || continue
    key=${lock##*-}
    key=${key%.lock}
    case "$key" in '' | *[!0-9]*) continue ;; esac
    if is_run_key "$key"; then echo "$lock"; fi
  done
  if command -v ipcs >/dev/null; then
    local kind user
    user=$(id -un)
    for kind in m s; do
      while read -r key; do
        if is_run_key "$((key))"; then
          if [ "$kind" = m ]; then echo "System V segment $key"; else echo "System V semaphore set $key"; fi
        fi
      done < <(ipcs -"$kind" 2>/dev/null | awk -v user="$user" '$1 ~ /^0x[0-9a-fA-F]+$/ && $3 == user { print $1 }')
    done
  fi
}

# The segment locks' semaphores carry no name: each is found by its lock
# file in /tmp, whose inode and device give its key (0x70......). The lock's
# maker removes it, and a test that kills a maker removes it through its
# file. One of this user changed since the run began whose key no file in
# /tmp gives any more is left for good, and a later lock file that gets
# the same inode meets it. A second run of the suite beside this one may
# leave such semaphores too: they are leaks all the same.
orphan_lock_semaphores() {
  [ -r /proc/sysvipc/sem ] || return 0
  local file_keys
  file_keys=$(find /tmp -maxdepth 1 -mindepth 1 -printf '%D %i\n' 2>/dev/null |
    awk '{ print 1879048192 + ($1 % 256) * 65536 + ($2 % 65536) }' | sort -u || true)
  awk -v uid="$(id -u)" -v since="$RUN_START" \
    'NR > 1 && $5 == uid && $10 >= since && $1 >= 1879048192 && $1 < 1895825408 { print $1 }' \
    /proc/sysvipc/sem | sort -u | comm -23 - <(echo "$file_keys") |
    while read -r key; do printf 'System V lock semaphore 0x%08x, whose lock file is gone\n' "$key"; done
}

check_leftovers() {
  local found
  found=$( (suite_objects; orphan_lock_semaphores) | sort)
  if [ -n "$found" ]; then
    echo "test.sh: the tests left these behind:" >&2
    sed 's/^/  /' <<<"$found" >&2
    return 1
  fi
  echo "test.sh: the tests left nothing behind"
}

# ZAV_WERROR: a warning fails the build, so the tree stays warning-free.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZAV_SANITIZE=ON -DZAV_BUILD_TESTS=ON \
  -DZAV_WERROR=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
SUITE_STATUS=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" || SUITE_STATUS=$?
if [ "$SUITE_STATUS" -ne 0 ]; then
  echo "test.sh: the AddressSanitizer suite exited $SUITE_STATUS" >&2
  exit 1
fi

# The SDK as an application gets it: installed into a temporary prefix,
# exporting only its API, and the examples built from that prefix alone and
# run on the simulated camera.
bash scripts/check-sdk-package.sh "$BUILD_DIR"

# The same sources (libraries, programs and tests) through GCC at the Release
# optimisation, which warns of what Clang and an unoptimised build do not
# see; compiled only, nothing linked. It runs at a lower priority beside the
# ThreadSanitizer build, never beside a test: the suite's real-time tests
# (frames at a camera rate, servers' time-outs) must not share the
# processors with a compiler. Its output is shown when it is done.
GCC_LOG=$(mktemp)
trap 'rm -rf "$ZAV_TEST_RUN_DIR" "$GCC_LOG"' EXIT
JOBS=$JOBS nice -n 10 bash scripts/check-gcc-warnings.sh "${GCC_BUILD_DIR:-build-gcc}" >"$GCC_LOG" 2>&1 &
GCC_CHECK=$!

# The concurrency tests (named *Concurrent* or *Thread*) once more under
# ThreadSanitizer; only the programs that hold them are built, and of those
# only the sources that hold such tests (ZAV_TEST_FILTER).
CONCURRENCY_TESTS='Concurrent|Thread'
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$TSAN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZAV_TSAN=ON -DZAV_BUILD_TESTS=ON \
  "-DZAV_TEST_FILTER=$CONCURRENCY_TESTS" -DZAV_CTEST_PER_TEST=ON -DZAV_WERROR=ON
cmake --build "$TSAN_BUILD_DIR" -j "$JOBS" --target foundation_tests tracking_tests server_tests remote_tests rest_tests connection_tests pool_tests registration_tests sdk_tests sdk_internal_tests base_tests outputs_tests shell_tests views_tests
GCC_STATUS=0
wait "$GCC_CHECK" || GCC_STATUS=$?
cat "$GCC_LOG"
if [ "$GCC_STATUS" -ne 0 ]; then
  echo "test.sh: the GCC check exited $GCC_STATUS" >&2
  exit 1
fi
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
ctest --test-dir "$TSAN_BUILD_DIR" -R "$CONCURRENCY_TESTS" --output-on-failure -j "$JOBS"
# The REST server's connections pass between its threads on every request;
# its quicker concurrency tests run twice more, so that a hand-over race
# that one run misses has more chances to show.
ctest --test-dir "$TSAN_BUILD_DIR" -R '^(ConnectionTest|StreamTest|WorkerTest|PendingSetTest)\..*Concurrent' \
  -E 'SlowClientsLeave' --repeat until-fail:2 --output-on-failure -j "$JOBS"

check_leftovers
