#!/usr/bin/env bash
# Installs what is missing, checks formatting and clang-tidy (scripts/lint.sh), builds everything
# and runs every test: the unit tests under AddressSanitizer+UBSan, the threaded tests under
# ThreadSanitizer, a short fuzzing run, and the whole suite (unit and desktop) inside the virtual
# desktop. Before anything is built, the layer check (scripts/check-layers.sh) holds every include
# to the directions in scripts/layers.txt.
# Set VANTROSE_SKIP_SANITIZERS=1 to skip the sanitizer builds, VANTROSE_SKIP_FUZZ=1 to skip
# the short fuzzing run, VANTROSE_SKIP_LINT=1 to skip the format and clang-tidy checks.
#
# Groups of stages run side by side, each in a session of its own (a kernel that shares the
# processors between sessions then gives each its share, rather than one share to them all): the
# format and clang-tidy checks; fuzzing, then the ThreadSanitizer stages; the AddressSanitizer
# build, then its stages (these three from the start, in trees of their own built with half the
# jobs, so that the machine keeps memory for the other builds); the release build, in two steps:
# first what the desktop cases run, then the rest; the desktop cases, once the first step is
# done; and, once the whole release build is done, the unit programs run whole beside the unit
# and threaded cases of the suite.
# The output of the groups beside is kept apart and printed at the end; every stage says how long
# it took.
# Every stage runs even when an earlier one failed (a stage whose build failed is skipped, and
# counts as failed); the failed stages are listed at the end, each failed case with the end of
# its output, and the last line is one of
#   test.sh: PASSED (<n> stages)
#   test.sh: FAILED (<m> of <n> stages: <names>)
# with a non-zero exit status on failure.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# The run's start, which the groups' stages also count their ends from.
if [ "${1:-}" != --group ]; then
  VANTROSE_RUN_START=$(date +%s)
  export VANTROSE_RUN_START
fi
# The stages beside the builds: half the jobs, so that together they do not run the machine out
# of memory.
side_jobs=$(((jobs + 1) / 2))
# The tests' wait deadlines (below) are scaled up to a limit that ctest's own time limit on a
# case follows (tests/CMakeLists.txt): 10, or more when VANTROSE_TEST_TIME_SCALE asks for more.
# Passed to every configure below, so a limit raised by an earlier run goes back to 10 when this
# one asks for less.
scale_limit=$(awk -v s="${VANTROSE_TEST_TIME_SCALE:-}" 'BEGIN { s += 0; l = 10; if (s > l) l = (s == int(s)) ? s : int(s) + 1; print l }')
limit_arg=-DVANTROSE_TEST_TIME_SCALE_LIMIT=$scale_limit
stages=0
failed=()

# stage NAME COMMAND...: runs one stage, records whether it failed; returns its status.
stage() {
  local name=$1 status=0 start=$SECONDS
  shift
  stages=$((stages + 1))
  echo "== test.sh: $name"
  "$@" || status=$?
  local took
  took=$(awk -v s=$((SECONDS - start)) 'BEGIN { printf "%.1f min", s / 60 }')
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    echo "== test.sh: $name FAILED (status $status) after $took"
  else
    echo "== test.sh: $name passed in $took"
  fi
  # For the summary, which also lists the stages that ran beside (they write here too).
  echo "$name ${took% min} (ended at minute $(awk -v s=$(($(date +%s) - VANTROSE_RUN_START)) 'BEGIN { printf "%.1f", s / 60 }'))" >>"$run_dir/times"
  return "$status"
}

# skipped NAME WHY: a stage that could not run because what it needs failed.
skipped() {
  stages=$((stages + 1))
  failed+=("$1")
  echo "== test.sh: $1 NOT RUN ($2)"
}

# failed_cases NAME BUILD_DIR: after a ctest stage failed, keeps each failed case's name and the
# end of its output (from ctest's own record of the run) for the summary at the end, where a log
# cut to its last lines still shows them.
failed_cases() {
  local tmp=$2/Testing/Temporary
  mkdir -p "$run_dir/cases/$1"
  # A list left by an earlier run of the same tree says nothing about this one.
  [ "$tmp/LastTestsFailed.log" -nt "$run_dir/$1.start" ] && [ -f "$tmp/LastTest.log" ] || return 0
  awk -v stage="$1" -v keep=40 -v most=8 '
    FNR == NR { sub(/^[0-9]+:/, ""); bad[$0] = 1; next }
    !out && /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
    !out && /^Output:$/ { getline; out = 1; n = 0; next }
    out && /^<end of output>$/ {
      out = 0
      if (!(name in bad)) next
      shown++
      if (shown > most) { print "---- " stage ": " name " (output above)"; next }
      print "---- " stage ": " name ", the last lines of its output:"
      for (i = (n > keep ? n - keep : 0); i < n; i++) print "  " substr(line[i % keep], 1, 300)
      next
    }
    out { line[n % keep] = $0; n++ }
  ' "$tmp/LastTestsFailed.log" "$tmp/LastTest.log" >"$run_dir/cases/$1/ctest"
}

# ctest_stage NAME BUILD_DIR COMMAND...: a stage that runs ctest on BUILD_DIR.
ctest_stage() {
  local name=$1 dir=$2 status=0
  shift 2
  touch "$run_dir/$name.start"
  stage "$name" "$@" || status=$?
  if [ "$status" -ne 0 ]; then failed_cases "$name" "$dir"; fi
  return "$status"
}

finish() {
  echo
  if [ -f "$run_dir/times" ]; then
    echo "== test.sh: minutes each stage took: $(paste -sd, "$run_dir/times" | sed 's/,/, /g')"
  fi
  echo "== test.sh: $(awk -v s=$(($(date +%s) - VANTROSE_RUN_START)) 'BEGIN { printf "%.1f", s / 60 }') minutes in all"

  if [ ${#failed[@]} -eq 0 ]; then
    echo "test.sh: PASSED ($stages stages)"
    exit 0
  fi
  local name
  for name in "${failed[@]}"; do
    if [ -d "$run_dir/cases/$name" ]; then cat "$run_dir/cases/$name"/* 2>/dev/null; fi
  done
  echo "test.sh: FAILED (${#failed[@]} of $stages stages: ${failed[*]})"
  exit 1
}

# targets_of BUILD_DIR PATTERN: the test programs of a configured tree whose names match PATTERN.
targets_of() {
  ninja -C "$1" -t targets all | grep -oE "^tests/($2):" | grep -vE '_autogen(_timestamp_deps)?:$' |
    sed 's|^tests/||; s|:$||' | sort -u
}

# ctest runs every case in a process of its own; each unit program also runs whole, all its
# cases in one process, so no case passes only because it had the process to itself.
run_whole() {
  mkdir -p "$run_dir/cases/unit-whole"
  find build/tests -maxdepth 1 -type f -executable -name 'test_*' -print0 |
    xargs -0 -P "$jobs" -I{} sh -c '"$1" --gtest_brief=1 >"$1.whole.log" 2>&1 || {
      cat "$1.whole.log"; echo "failed when run whole: $1"
      { echo "---- unit-whole: $1 failed when run whole, the last lines of its output:"; tail -n 40 "$1.whole.log" | cut -c1-300 | sed "s/^/  /"; } \
        >"$VANTROSE_RUN_DIR/cases/unit-whole/$(basename "$1")"
      exit 1; }' sh {}
}

asan_stages() {
  # Leaks are checked too; tests/lsan.supp names the few that live wholly inside a library.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
  ctest_stage asan-unit build-asan ctest --preset asan -j "$jobs"
  # The fault matrix's desktop rows (the real program ended by signals, a silent session bus, the
  # paste target closing) under AddressSanitizer as well, the program's own exit checked for
  # leaks: about a minute.
  ctest_stage asan-fault-matrix build-asan scripts/with-desktop.sh ctest --test-dir build-asan \
    --output-on-failure -L desktop -R '^FaultMatrixDesktop\.'
  unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
}

# The ASan tree builds what its stages run: the unit and threaded programs, the desktop programs
# holding the fault matrix, and the program and the service they start.
asan_build() {
  cmake --preset asan "$limit_arg" >/dev/null || return
  local programs matrix
  mapfile -t programs < <(targets_of build-asan 'test_[a-z0-9_]+|threaded_[a-z0-9_]+')
  mapfile -t matrix < <(grep -rlE --include='*DesktopTest.cpp' '^TEST(_F)?\(FaultMatrixDesktop' tests |
    xargs -r -n1 dirname | sed 's|^tests/||; s|/|_|g' | tr '[:upper:]' '[:lower:]' | sed 's/^/desktop_/' | sort -u)
  cmake --build build-asan -j "$side_jobs" --target "${programs[@]}" "${matrix[@]}" vantrose vantrose-service
}

# Beside the release build rather than after it: one after the other, the two builds were most
# of the run on a busy machine.
asan_group() {
  if stage asan-build asan_build; then
    asan_stages
  else
    skipped asan-unit "the ASan build failed"
    skipped asan-fault-matrix "the ASan build failed"
  fi
}

# Only the threaded test programs are built under ThreadSanitizer.
tsan_build() {
  cmake --preset tsan "$limit_arg" >/dev/null || return
  local threaded
  mapfile -t threaded < <(targets_of build-tsan 'threaded_[a-z0-9_]+')
  if [ ${#threaded[@]} -gt 0 ]; then
    cmake --build build-tsan -j "$side_jobs" --target "${threaded[@]}"
  fi
}

tsan_stages() {
  if stage tsan-build tsan_build; then
    TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
      ctest_stage tsan build-tsan ctest --preset tsan -j "$jobs" --no-tests=ignore
  else
    skipped tsan "the TSan build failed"
  fi
}

# The checks beside the builds. clang-tidy alone, cold, is as long as a build: it has a group of
# its own, and the fuzz and TSan trees share another.
lint_stages() {
  stage lint env VANTROSE_LINT_JOBS="$side_jobs" scripts/lint.sh
}

side_stages() {
  # Every fuzz target for a few seconds from its seed corpus (VANTROSE_FUZZ_SECONDS, default 5).
  if [ -z "${VANTROSE_SKIP_FUZZ:-}" ]; then
    stage fuzz env FUZZ_BUILD_JOBS="$side_jobs" scripts/fuzz.sh "${VANTROSE_FUZZ_SECONDS:-5}"
  fi
  if [ -z "${VANTROSE_SKIP_SANITIZERS:-}" ]; then
    tsan_stages
  fi
}

# The unit programs run whole in a group of their own beside the suite: one after the other, the
# two were the longest road through a run on a busy machine, and the suite mostly waits on its
# desktop.
whole_stages() {
  stage unit-whole run_whole
}

# What the desktop cases run: their programs, the program and the service they start, and the
# fixture programs (the test support library brings those). Three quarters of the release build.
desktop_targets() {
  targets_of build 'desktop_[a-z0-9_]+'
  echo vantrose
  echo vantrose-service
}

desktop_build() {
  cmake --preset release "$limit_arg" >/dev/null || return
  local targets
  mapfile -t targets < <(desktop_targets)
  cmake --build build -j "$jobs" --target "${targets[@]}"
}

# The desktop cases start once their programs are built, beside the rest of the release build:
# they run one at a time and mostly wait on the desktop, and after the whole build they were the
# longest road through a run on a busy machine.
desktop_suite_stages() {
  ctest_stage suite-desktop build scripts/with-desktop.sh ctest --test-dir build --output-on-failure \
    -j "$jobs" -L desktop
}

# The unit and threaded cases, once the whole release build is done, each in a process of its
# own. Their ctest works in build/tests, so its record of the run (Testing/Temporary) is apart
# from that of the desktop cases, which may still be running.
suite_stages() {
  ctest_stage suite build/tests scripts/with-desktop.sh ctest --test-dir build/tests --output-on-failure \
    -j "$jobs" -LE desktop
}

# Waits until the desktop cases' ctest has listed every program's cases (it runs each program it
# finds to list them, and only then starts its record of the run), or has ended: only then does
# the rest of the build relink programs that listing runs.
wait_for_desktop_cases() {
  local log=build/Testing/Temporary/LastTest.log pid=$1
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$log.tmp" -nt "$run_dir/suite-desktop.start" ] && grep -q '^Start testing' "$log.tmp" 2>/dev/null; then return; fi
    if [ "$log" -nt "$run_dir/suite-desktop.start" ]; then return; fi
    sleep 2
  done
}

# Run by background below, in a session of its own: one group's stages, then what they came to
# for the summary.
if [ "${1:-}" = --group ]; then
  run_dir=$VANTROSE_RUN_DIR
  "$2"
  printf '%s\n' "${failed[@]}" >"$run_dir/$2.failed"
  echo "$stages" >"$run_dir/$2.stages"
  exit 0
fi

# What the stages leave for the summary: the failed cases' output, the groups' logs.
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/vantrose-run.XXXXXX")
export VANTROSE_RUN_DIR=$run_dir
group_pids=()
group_names=()
group_stages=()
cleanup() {
  local pid
  for pid in "${group_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      # The group's session: the stages, ctest, the virtual desktop, the compilers.
      kill -TERM -- "-$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# background GROUP STAGE...: runs GROUP (lint_stages, side_stages, asan_group, whole_stages,
# desktop_suite_stages, suite_stages), whose stages are named STAGE..., beside what follows, in a
# session of its own, its output kept for the end.
background() {
  setsid "$PWD/scripts/test.sh" --group "$1" </dev/null >"$run_dir/$1.log" 2>&1 &
  group_pids+=($!)
  group_names+=("$1")
  shift
  group_stages+=("$*")
}

# collect: waits for every group and counts its stages with the others, its output after theirs.
collect() {
  local i name
  for i in "${!group_pids[@]}"; do
    name=${group_names[$i]}
    wait "${group_pids[$i]}"
    echo
    echo "== test.sh: the output of $name, which ran beside the stages above:"
    cat "$run_dir/$name.log"
    if [ -f "$run_dir/$name.stages" ]; then
      stages=$((stages + $(cat "$run_dir/$name.stages")))
      mapfile -t group_failed < <(grep . "$run_dir/$name.failed")
      failed+=("${group_failed[@]}")
    else
      read -ra group_failed <<<"${group_stages[$i]}"
      stages=$((stages + ${#group_failed[@]}))
      failed+=("${group_failed[@]}")
      echo "== test.sh: ${group_stages[$i]} ended without saying how they went"
    fi
  done
  group_pids=()
}

# The tests' wait deadlines grow with what else the machine runs: each test process reads the
# load as it starts (tests/support/TestEnvironment.h); VANTROSE_TEST_TIME_SCALE asks for more.
echo "== test.sh: load $(cut -d' ' -f1 /proc/loadavg) on $jobs cores${VANTROSE_TEST_TIME_SCALE:+, wait deadlines scaled by at least $VANTROSE_TEST_TIME_SCALE}"
# Cheap and needs no build: no folder includes from a layer above it.
stage layers scripts/check-layers.sh
# Without the packages nothing below can build.
stage install-deps scripts/install-deps.sh || finish

if [ -z "${VANTROSE_SKIP_LINT:-}" ]; then
  echo "== test.sh: lint: beside the stages below; its output comes at the end"
  background lint_stages lint
fi

side=()
if [ -z "${VANTROSE_SKIP_FUZZ:-}" ]; then side+=(fuzz); fi
if [ -z "${VANTROSE_SKIP_SANITIZERS:-}" ]; then side+=(tsan-build tsan); fi
if [ ${#side[@]} -gt 0 ]; then
  echo "== test.sh: ${side[*]}: beside the stages below; their output comes at the end"
  background side_stages "${side[@]}"
fi

if [ -z "${VANTROSE_SKIP_SANITIZERS:-}" ]; then
  asan=(asan-build asan-unit asan-fault-matrix)
  echo "== test.sh: ${asan[*]}: beside the stages below; their output comes at the end"
  background asan_group "${asan[@]}"
fi

if stage desktop-build desktop_build; then
  echo "== test.sh: suite-desktop runs beside the stages below; its output comes at the end"
  touch "$run_dir/suite-desktop.start"
  background desktop_suite_stages suite-desktop
  wait_for_desktop_cases "${group_pids[-1]}"
else
  skipped suite-desktop "the desktop build failed"
fi

if stage release-build cmake --build --preset release -j "$jobs"; then
  echo "== test.sh: unit-whole and suite run beside each other and the stages below; their output comes at the end"
  background whole_stages unit-whole
  background suite_stages suite
else
  skipped unit-whole "the release build failed"
  skipped suite "the release build failed"
fi

if [ ${#group_pids[@]} -gt 0 ]; then
  echo "== test.sh: waiting for the stages beside: ${group_stages[*]}"
fi
collect
finish
