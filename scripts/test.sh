#!/usr/bin/env bash
# Installs what is missing, checks formatting and clang-tidy (scripts/lint.sh), builds everything
# and runs every test: first the unit tests under
# AddressSanitizer+UBSan and the threaded tests under ThreadSanitizer, then the whole suite
# (unit and desktop) inside the virtual desktop. Before anything is built, the layer check
# (scripts/check-layers.sh) holds every include to the directions in scripts/layers.txt.
# Set VANTROSE_SKIP_SANITIZERS=1 to skip the sanitizer builds, VANTROSE_SKIP_FUZZ=1 to skip
# the short fuzzing run, VANTROSE_SKIP_LINT=1 to skip the format and clang-tidy checks.
#
# Every stage runs even when an earlier one failed (a stage whose build failed is skipped, and
# counts as failed); the failed stages are listed at the end, and the last line is one of
#   test.sh: PASSED (<n> stages)
#   test.sh: FAILED (<m> of <n> stages: <names>)
# with a non-zero exit status on failure.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# The tests' wait deadlines grow with what else the machine runs: each test process reads the
# load as it starts (tests/support/TestEnvironment.h); VANTROSE_TEST_TIME_SCALE asks for more.
echo "== test.sh: load $(cut -d' ' -f1 /proc/loadavg) on $jobs cores${VANTROSE_TEST_TIME_SCALE:+, wait deadlines scaled by at least $VANTROSE_TEST_TIME_SCALE}"
# They are scaled up to a limit that ctest's own time limit on a case follows (tests/CMakeLists.txt):
# 10, or more when VANTROSE_TEST_TIME_SCALE asks for more. Passed to every configure below, so a
# limit raised by an earlier run goes back to 10 when this one asks for less.
scale_limit=$(awk -v s="${VANTROSE_TEST_TIME_SCALE:-}" 'BEGIN { s += 0; l = 10; if (s > l) l = (s == int(s)) ? s : int(s) + 1; print l }')
limit_arg=-DVANTROSE_TEST_TIME_SCALE_LIMIT=$scale_limit
stages=0
failed=()

# stage NAME COMMAND...: runs one stage, records whether it failed; returns its status.
stage() {
  local name=$1 status=0
  shift
  stages=$((stages + 1))
  echo "== test.sh: $name"
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    echo "== test.sh: $name FAILED (status $status)"
  fi
  return "$status"
}

# skipped NAME WHY: a stage that could not run because what it needs failed.
skipped() {
  stages=$((stages + 1))
  failed+=("$1")
  echo "== test.sh: $1 NOT RUN ($2)"
}

finish() {
  echo
  if [ ${#failed[@]} -eq 0 ]; then
    echo "test.sh: PASSED ($stages stages)"
    exit 0
  fi
  echo "test.sh: FAILED (${#failed[@]} of $stages stages: ${failed[*]})"
  exit 1
}

# Cheap and needs no build: no folder includes from a layer above it.
stage layers scripts/check-layers.sh
# Without the packages nothing below can build.
stage install-deps scripts/install-deps.sh || finish

# Formatting and clang-tidy first: they need no build of their own beyond the generated sources.
if [ -z "${VANTROSE_SKIP_LINT:-}" ]; then
  stage lint scripts/lint.sh
fi

asan_stages() {
  # Leaks are checked too; tests/lsan.supp names the few that live wholly inside a library.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
  stage asan-unit ctest --preset asan -j "$jobs"
  # The fault matrix's desktop rows (the real program ended by signals, a silent session bus, the
  # paste target closing) under AddressSanitizer as well, the program's own exit checked for
  # leaks: about a minute.
  stage asan-fault-matrix scripts/with-desktop.sh ctest --test-dir build-asan --output-on-failure \
    -L desktop -R '^FaultMatrixDesktop\.'
  unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
}

# Only the threaded test programs are built under ThreadSanitizer.
tsan_build() {
  cmake --preset tsan "$limit_arg" >/dev/null || return
  local threaded
  mapfile -t threaded < <(ninja -C build-tsan -t targets all | grep -oE '^tests/threaded_[a-z0-9_]+:' | grep -vE '_autogen(_timestamp_deps)?:$' | sed 's|^tests/||; s|:$||' | sort -u)
  if [ ${#threaded[@]} -gt 0 ]; then
    cmake --build build-tsan -j "$jobs" --target "${threaded[@]}"
  fi
}

if [ -z "${VANTROSE_SKIP_SANITIZERS:-}" ]; then
  if stage asan-build scripts/build.sh asan "$limit_arg"; then
    asan_stages
  else
    skipped asan-unit "the ASan build failed"
    skipped asan-fault-matrix "the ASan build failed"
  fi
  if stage tsan-build tsan_build; then
    TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
      stage tsan ctest --preset tsan -j "$jobs" --no-tests=ignore
  else
    skipped tsan "the TSan build failed"
  fi
fi

# Every fuzz target for a few seconds from its seed corpus (VANTROSE_FUZZ_SECONDS, default 5).
if [ -z "${VANTROSE_SKIP_FUZZ:-}" ]; then
  stage fuzz scripts/fuzz.sh "${VANTROSE_FUZZ_SECONDS:-5}"
fi

# ctest runs every case in a process of its own; each unit program also runs whole, all its
# cases in one process, so no case passes only because it had the process to itself.
run_whole() {
  find build/tests -maxdepth 1 -type f -executable -name 'test_*' -print0 |
    xargs -0 -P "$jobs" -I{} sh -c '"$1" --gtest_brief=1 >"$1.whole.log" 2>&1 || { cat "$1.whole.log"; echo "failed when run whole: $1"; exit 1; }' sh {}
}

if stage release-build scripts/build.sh release "$limit_arg"; then
  stage unit-whole run_whole
  stage suite scripts/with-desktop.sh ctest --test-dir build --output-on-failure -j "$jobs"
else
  skipped unit-whole "the release build failed"
  skipped suite "the release build failed"
fi

finish
