# Shared by the fault matrix's scripts: sourced, not run.

# zav_shard I/N: GoogleTest's own sharding, shard I of N (from 0), so that
# N runs side by side (each on its own virtual X server) share the cases.
zav_shard() {
  case "$1" in
    [0-9]*/[0-9]*) export GTEST_SHARD_INDEX=${1%/*} GTEST_TOTAL_SHARDS=${1#*/} ;;
    *)
      echo "$script: --shard takes I/N, not '$1'" >&2
      exit 2 ;;
  esac
}

# zav_test_program BUILD FOLDER NAME: prints the test program's path, or
# says which target to build and ends the script.
zav_test_program() {
  local program=$1/tests/$2/$3
  if [ ! -x "$program" ]; then
    echo "$script: no $program: build the $3 target first" >&2
    exit 2
  fi
  printf '%s\n' "$program"
}

# zav_filter PATTERN PREFIX: a GoogleTest filter with each of the pattern's
# ':'-separated parts put after the prefix.
zav_filter() {
  printf '%s' "$1" | sed "s#\\([^:]*\\)#$2\\1#g"
}
