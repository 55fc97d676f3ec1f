#!/usr/bin/env bash
# A short load of a cluster of three servers behind HAProxy, with one of them killed with
# SIGKILL in its middle: the ledger check on the shared PostgreSQL must pass, and nothing
# but the requests in flight on the killed server may fail.
#
#   cluster_load_with_kill.sh SOURCE_DIR PELORA_SERVER PELORA_LOAD
#
# Exit 77 (skipped) when this machine has no cluster parts or the server no cluster mode.
set -euo pipefail
source_dir=$1 server=$2 load=$3

for program in haproxy nats-server; do
  if ! command -v "$program" >/dev/null; then
    echo "$program is not installed (scripts/setup installs it): the cluster load is skipped"
    exit 77
  fi
done
help=$("$server" --help)
if [[ $help != *--nats* ]]; then
  echo "this pelora-server has no --nats: the cluster load is skipped"
  exit 77
fi

dir=$(mktemp -d /tmp/pelora-cluster-test-XXXXXX)
chmod 755 "$dir"
cleanup() {
  "$source_dir/scripts/cluster" down "$dir" >/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# The cluster goes down with this script even if a time limit kills it.
"$source_dir/scripts/cluster" up "$dir" --servers 3 --machines 40 --program "$server" \
  --stop-with $$ -- --win-rate 1 --guests-per-hour 1000000 >"$dir/up.txt"
cat "$dir/up.txt"
balancer=$(head -n 1 "$dir/up.txt")
database=$(sed -n 's/^database \([^ ]*\) .*/\1/p' "$dir/up.txt")

status=0
PGPASSFILE=$dir/pgpass "$load" --server "$balancer" --database "$database" --players 24 \
  --seconds 16 --viewers 240 --rooms 24 --kill-at 8 \
  --kill-command "'$source_dir/scripts/cluster' kill '$dir' 2" --killed-server s2 \
  | tee "$dir/load.txt" || status=$?
# 1: a check failed (or players could not sign in). 3: the checks passed but something
# failed past the kill. Of that, these fail the test: a viewer not back on its room within
# 10 s, a message lost or doubled, and any request that failed other than those in flight
# on the killed server (the runner's classification: a request waiting out the takeover is
# answered by the new owner, so a 503 while the leases move fails it too; a connection
# refused by the dead server goes to another one).
# A viewer's socket cut otherwise or a state frame missed is listed above without failing.
# The runner does not count a 503 while the leases move as an error, so a run it calls
# clean is read too.
if [ "$status" -eq 0 ] || [ "$status" -eq 3 ]; then
  if grep -E "^ +(error: (viewers (not back|lost or doubled)|transport |status |not JSON |probe )|while the killed server's leases moved)" \
    "$dir/load.txt"; then
    exit 1
  fi
  if [ "$status" -eq 3 ]; then
    echo "cluster load: the checks passed; failures past the kill are listed above"
  fi
  status=0
fi
exit "$status"
