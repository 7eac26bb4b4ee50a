#!/usr/bin/env bash
# Starts the local Vantrose service when the program is built for it (the built-in loopback
# base) and nothing answers there yet. The lock, held by the running service, keeps it to one
# instance even when two start at once. Exits 3, sending nothing there, when another login
# account holds the service's address. Usage: scripts/start-service.sh [build-dir]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
base=$(sed -n 's/^VANTROSE_SERVER_BASE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
case "$base" in
  http://127.0.0.1:*|http://localhost:*) ;;
  *) exit 0 ;;  # another server: nothing to start here
esac
port=${base#http://*:}
port=${port%%/*}
host=${base#http://}
host=${host%%:*}

# Any account can listen on a loopback port the service does not hold. The uid of another login
# account (not this user, root or a system account below UID_MIN) that holds the port where a
# connection to the service's address goes, if one does: those bound to the address itself, else
# those on the wildcard address.
foreign_holder() {
  local uid_min
  uid_min=$(awk '$1 == "UID_MIN" && $2 ~ /^[0-9]+$/ { print $2; exit }' /etc/login.defs 2>/dev/null)
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk -v host="$host" -v port="$(printf '%04X' "$port")" \
      -v me="$(id -u)" -v uid_min="${uid_min:-1000}" '
    $4 != "0A" { next }
    { split($2, own, ":"); if (own[2] != port) next }
    {
      a = own[1]; tier = ""
      if (a == "0100007F" || a == "0000000000000000FFFF00000100007F") tier = host == "::1" ? "" : "exact4"
      else if (a == "00000000000000000000000001000000") tier = host == "127.0.0.1" ? "" : "exact6"
      else if (a == "00000000") tier = host == "::1" ? "" : "any4"
      else if (a == "00000000000000000000000000000000") tier = "any6"
      if (tier == "") next
      owners[tier] = owners[tier] " " $8
    }
    END {
      # A name such as localhost may go to either family.
      v4 = owners["exact4"] != "" ? owners["exact4"] : owners["any4"] owners["any6"]
      v6 = owners["exact6"] != "" ? owners["exact6"] : owners["any6"]
      n = split((host == "::1" ? "" : v4) " " (host == "127.0.0.1" ? "" : v6), uids, " ")
      for (i = 1; i <= n; i++)
        if (uids[i] != "" && uids[i] != me && uids[i] != 0 && uids[i] + 0 >= uid_min + 0) { print uids[i]; exit }
    }'
}
refuse_foreign() {
  local uid
  uid=$(foreign_holder)
  [ -z "$uid" ] && return 0
  echo "Another account on this computer (uid $uid) holds $host:$port, the local Vantrose service's address:" \
    "nothing is sent to it. Stop that program, or configure Vantrose with another port." >&2
  exit 3
}

refuse_foreign
if curl -fsS -m 2 -o /dev/null "$base/health" 2>/dev/null; then exit 0; fi
state="${XDG_STATE_HOME:-$HOME/.local/state}/Vantrose"
mkdir -p "$state"
(
  flock -n 9 || exit 3
  # The service keeps its own log bounded (service.log and one older service.log.1); only what
  # fails before it opens the file lands there through this redirection.
  setsid "$build/service/vantrose-service" --port "$port" --log-file "$state/service.log" \
    </dev/null >/dev/null 2>>"$state/service.log" &
  echo $! >"$state/service.pid"
) 9>>"$state/service.lock"
if [ $? -eq 3 ]; then
  # One instance runs already: starting too, or serving the port of an earlier configuration
  # (the build was pointed at another address since), which it keeps.
  pid=$(cat "$state/service.pid" 2>/dev/null)
  running=$(tr '\0' ' ' <"/proc/${pid:-0}/cmdline" 2>/dev/null | sed -n 's/.* --port \([0-9]*\).*/\1/p')
  if [ -n "$running" ] && [ "$running" != "$port" ]; then
    echo "The local Vantrose service runs on port $running, not on $port where this build looks for it: stop it (kill $pid) and start again" >&2
    exit 1
  fi
fi
deadline=$((SECONDS + 15))
until refuse_foreign && curl -fsS -m 2 -o /dev/null "$base/health" 2>/dev/null; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "The local Vantrose service did not start; see $state/service.log" >&2
    exit 1
  fi
  sleep 0.2
done
