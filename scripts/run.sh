#!/usr/bin/env bash
# Installs what is missing, builds Vantrose and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Only what it runs: the program and the service (the tests and benchmarks come with
# scripts/test.sh). The desktop entry is written when the build is configured. The tree is
# configured from the preset when it has not been, or when the presets changed since; otherwise
# the build runs CMake again by itself when a CMake file changed, which keeps the settings a user
# gave (another server) and saves a start the seconds of configuring. A tree configured by hand
# with another generator is built as it is.
if [ ! -f build/CMakeCache.txt ] ||
  { [ CMakePresets.json -nt build/CMakeCache.txt ] && grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' build/CMakeCache.txt; }; then
  cmake --preset release >/dev/null
fi
cmake --build build -j "$(nproc)" --target vantrose vantrose-service

# The browser hands the sign-in callback to Vantrose through its desktop entry.
scripts/install-desktop-entry.sh build
# The local service answers sign-in, transcription and formatting when the build points at it;
# if it cannot start, the program still starts and says it cannot reach its server. When another
# account holds the service's address (status 3), it is said and nothing starts.
status=0
scripts/start-service.sh build || status=$?
if [ "$status" -eq 3 ]; then exit 3; fi

# Tesseract reads its thread limit once, when the process starts.
export OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-1}
exec build/src/vantrose "$@"
