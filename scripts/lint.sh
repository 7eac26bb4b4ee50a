#!/usr/bin/env bash
# Fails on any formatting difference (clang-format, .clang-format) or clang-tidy finding
# (.clang-tidy, every warning an error) in src/, tests/, service/, bench/ and fuzz/, on a
# lambda owning captured values inside a co_await expression (scripts/check-await-lambdas.py),
# on a QCoro header spelled other than <QCoro/QCoroName>, and on a source file over 800 lines.
# clang-tidy reads build-lint/ (the "lint" preset): clang's compile commands, with only the
# generated sources (moc) built, so it needs no full build.
#   scripts/lint.sh [format|tidy]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
# VANTROSE_LINT_JOBS: how many files are checked at once (default: one per core).
jobs=${VANTROSE_LINT_JOBS:-$(nproc)}
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
CLANG_TIDY=${CLANG_TIDY:-clang-tidy-14}

if [ "$what" = all ] || [ "$what" = format ]; then
  find src tests service bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 -P "$jobs" -n 16 "$CLANG_FORMAT" --dry-run --Werror
  echo "clang-format: clean"
  scripts/check-await-lambdas.py
  # One spelling of the QCoro headers: <QCoro/QCoroTask>, not <qcoro/qcorotask.h> or <QCoroTask>.
  if grep -rnE --include='*.cpp' --include='*.h' '#[[:space:]]*include[[:space:]]*<(qcoro/|QCoro[A-Z])' src tests service bench fuzz; then
    echo "QCoro includes: spell them <QCoro/QCoroName> (above)"
    exit 1
  fi
  # A file that long holds more than one thing: split it by what its parts are about.
  long=$(find src tests service bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 wc -l | awk '$2 != "total" && $1 > 800 { print $2 ": " $1 " lines" }')
  if [ -n "$long" ]; then
    echo "$long"
    echo "File length: the files above are over 800 lines"
    exit 1
  fi
  echo "file length: clean"
fi

if [ "$what" = all ] || [ "$what" = tidy ]; then
  cmake --preset lint >/dev/null
  # clang-tidy needs the generated sources only: the Wayland protocol code, then each target's moc
  # output, run straight from its autogen record. The autogen targets themselves would first build
  # every library their target links (hundreds of objects).
  mapfile -t protocols < <(ninja -C build-lint -t targets all | sed -n 's/^\(src\/generated\/[^:]*\): CUSTOM_COMMAND$/\1/p')
  if [ ${#protocols[@]} -gt 0 ]; then ninja -C build-lint "${protocols[@]}" >/dev/null; fi
  find "$PWD/build-lint" -name AutogenInfo.json -print0 |
    xargs -0 -P "$jobs" -I{} sh -c 'cd "$(dirname "$(dirname "$(dirname "$1")")")" && cmake -E cmake_autogen "$1" Debug >/dev/null' sh {}
  # The program, the service, the benchmarks, the fuzz targets and the shared test fixtures; the
  # test programs themselves are left out, which halves the time this takes. A file whose
  # preprocessed text (with every header it includes), compile command, .clang-tidy and
  # clang-tidy version were checked clean before is skipped: build-lint/tidy-cache/ keeps those
  # keys (delete it to check everything again).
  if ! scripts/tidy.py build-lint build-lint/tidy-cache "$PWD/(src|service|bench|fuzz|tests/support)/.*\\.cpp\$" \
      --clang-tidy="$(command -v "$CLANG_TIDY")" --jobs="$jobs" --log=build-lint/clang-tidy.log; then
    echo "clang-tidy: findings above (whole log: build-lint/clang-tidy.log)"
    exit 1
  fi
  echo "clang-tidy: clean"
fi
