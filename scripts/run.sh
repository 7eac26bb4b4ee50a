#!/usr/bin/env bash
# Installs what is missing, builds Vantrose and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Only what it runs: the program and the service (the tests and benchmarks come with
# scripts/test.sh). The desktop entry is written when the build is configured.
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vantrose vantrose-service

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
