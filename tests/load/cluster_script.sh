#!/usr/bin/env bash
# scripts/cluster on its own: up prints the balancer first and a second up starts nothing,
# kill takes one server down and up brings it back, the shape stays fixed, errors say what
# is wrong, and down leaves nothing running, twice over.
#
#   cluster_script.sh SOURCE_DIR PELORA_SERVER
#
# Exit 77 (skipped) when this machine has no cluster parts or the server no cluster mode.
set -euo pipefail
source_dir=$1 server=$2
cluster=$source_dir/scripts/cluster

for program in haproxy nats-server; do
  if ! command -v "$program" >/dev/null; then
    echo "$program is not installed (scripts/setup installs it): skipped"
    exit 77
  fi
done
help=$("$server" --help)
if [[ $help != *--nats* ]]; then
  echo "this pelora-server has no --nats: skipped"
  exit 77
fi

dir=$(mktemp -d /tmp/pelora-cluster-script-XXXXXX)
chmod 755 "$dir"
cleanup() {
  "$cluster" down "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# Runs the cluster command "$@", which must fail with a message containing $1.
refused() {
  local want=$1 out
  shift
  if out=$("$cluster" "$@" 2>&1); then
    fail "scripts/cluster $* succeeded"
  fi
  [[ $out == *"$want"* ]] || fail "scripts/cluster $* said '$out', not '$want'"
}
health() { [ "$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' "$1/health")" = 200 ]; }
pid_of() { read -r pid _ <"$dir/$1/pid" && echo "$pid"; }

"$cluster" up "$dir" --servers 2 --program "$server" --stop-with $$ >"$dir/up1.txt"
balancer=$(head -n 1 "$dir/up1.txt")
[[ $balancer =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "the first line is '$balancer'"
health "$balancer" || fail "no /health through the balancer"
first=$(pid_of server-1)

"$cluster" up "$dir" >"$dir/up2.txt"
[ "$(head -n 1 "$dir/up2.txt")" = "$balancer" ] || fail "a second up moved the balancer"
[ "$(pid_of server-1)" = "$first" ] || fail "a second up started server 1 again"

refused "no server 3" kill "$dir" 3
refused "shape is fixed" up "$dir" --machines 50
refused "a cluster of 2 servers" up "$dir" --servers 3
refused "no folder $dir/none" status "$dir/none"
mkdir "$dir/empty"
refused "no cluster in" kill "$dir/empty" 1

killed=$(pid_of server-2)
"$cluster" kill "$dir" 2 | grep -q "killed server s2" || fail "kill said nothing"
kill -0 "$killed" 2>/dev/null && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$killed/stat" &&
  fail "server 2 outlived its kill"
refused "server s2 is not running" kill "$dir" 2
"$cluster" status "$dir" | grep -q "^server s2 stopped" || fail "status does not show s2 stopped"
health "$balancer" || fail "the balancer lost its /health with one server down"

"$cluster" up "$dir" >/dev/null
[ "$(pid_of server-2)" != "$killed" ] || fail "up did not start server 2 again"
"$cluster" status "$dir" | grep -q "^server s2 running" || fail "status does not show s2 back"

pids=()
for part in server-1 server-2 nats haproxy; do
  pids+=("$(pid_of "$part")")
done
"$cluster" down "$dir" | grep -q "stopped everything" || fail "down said nothing"
for pid in "${pids[@]}"; do
  if kill -0 "$pid" 2>/dev/null && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$pid/stat"; then
    fail "process $pid still runs after down"
  fi
done
pg=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
if [ "$(id -u)" -eq 0 ]; then
  runuser -u postgres -- "$pg/pg_ctl" -D "$dir/postgres/data" status >/dev/null &&
    fail "PostgreSQL still runs after down"
else
  "$pg/pg_ctl" -D "$dir/postgres/data" status >/dev/null && fail "PostgreSQL still runs after down"
fi
"$cluster" down "$dir" >/dev/null || fail "a second down failed"
echo "scripts/cluster: up, kill, up again and down as promised"
