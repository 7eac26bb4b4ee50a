#!/usr/bin/env bash
# Runs a command on a busy machine: beside it, a full parallel build of a second copy of this tree
# (a clone of HEAD in a temporary folder, built with three jobs per core and no compiler cache,
# started again from clean whenever it finishes) takes the processors, memory and disk the way a
# newcomer's machine busy with other work does. The build stops when the command ends.
#   scripts/busy-machine.sh scripts/test.sh
#   scripts/busy-machine.sh scripts/with-desktop.sh ctest --test-dir build -L desktop
# Exits with the command's status.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi

work=$(mktemp -d /tmp/vantrose-busy.XXXXXX)
builder=""
cleanup() {
  if [ -n "$builder" ] && kill -0 "$builder" 2>/dev/null; then
    # The build runs in a session of its own: end the whole group (cmake, ninja, the compilers).
    kill -TERM -- "-$builder" 2>/dev/null || true
    wait "$builder" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

git clone -q --no-checkout "$PWD" "$work/tree"
git -C "$work/tree" checkout -q --detach "$(git rev-parse HEAD)"
jobs=$((3 * $(nproc)))
echo "busy-machine: building a clone of $(git rev-parse --short HEAD) with -j $jobs beside the command (log: $work/build.log)"
# A cache would make the second copy's build cheap, and so not busy.
setsid env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER CCACHE_DISABLE=1 bash -c '
  cd "$1" && cmake --preset release >/dev/null || exit 1
  while true; do
    cmake --build build -j "$2" >/dev/null 2>&1 || true
    ninja -C build -t clean >/dev/null
  done' busy-build "$work/tree" "$jobs" >"$work/build.log" 2>&1 &
builder=$!

status=0
"$@" || status=$?
exit "$status"
