#!/usr/bin/env bash
# The time the journal's syncs take in a `zvmig migrate --jobs 1` run, as a share of the run:
# the migration runs under `perf trace -s`, which sums, per process, the time spent in the sync
# calls (fsync, fdatasync, and syncfs, which makes the users' new files durable before a group
# of end lines), and the host's own process (the only one that writes the journal) is picked
# out by its pid. Its writes are summed too: its output goes to /dev/null, so they are in the main
# the journal's lines. The run's wall time is measured around it.
#
#   bench/journal_bench.sh [USERS...] [-- WORKDIR]   USERS default 300 2000; WORKDIR default a
#                                                    new folder in $TMPDIR; ZVMIG: the zvmig
#                                                    command; needs perf (linux-perf)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
counts=()
work=""
while [[ $# -gt 0 ]]; do
  if [[ "$1" == "--" ]]; then
    work="${2:?}"
    break
  fi
  counts+=("$1")
  shift
done
[[ ${#counts[@]} -gt 0 ]] || counts=(300 2000)
work="${work:-$(mktemp -d "${TMPDIR:-/tmp}/zvmig-journal-bench-XXXXXX")}"
export ZVMIG="${ZVMIG:-$here/../build/bin/zvmig}"
command -v perf >/dev/null || { echo "perf is not installed (apt-get install linux-perf)"; exit 2; }

now() { date +%s.%N; }
# Sum of the "total (msec)" column of SYSCALL in the section of process PID of a perf summary.
msec() {
  awk -v pid="($2)," -v call="$3" '
    /events,/ { inside = index($0, pid) > 0 }
    inside && $1 == call { sum += $4 }
    END { printf "%.3f", sum + 0 }' "$1"
}
calls() {
  awk -v pid="($2)," -v call="$3" '
    /events,/ { inside = index($0, pid) > 0 }
    inside && $1 == call { n += $2 }
    END { print n + 0 }' "$1"
}

echo "load: $(uptime)"
printf '%7s %9s %7s %10s %8s %10s %11s\n' users "run s" syncs "sync ms" "sync %" "syncfs ms" \
  "writes ms"
for users in "${counts[@]}"; do
  rm -rf "$work/inst"
  "$here/install_gen.sh" "$work/inst" "$users" >/dev/null
  find "$work/inst/servers/SRV/SYS/OLD" -type f -exec cat {} + >/dev/null
  sync
  start=$(now)
  perf trace -s -e fsync,fdatasync,syncfs,write -o "$work/trace-$users.txt" -- sh -c \
    'echo $$ >"$0/host.pid"; exec "$ZVMIG" --config "$0/inst/workstation.ini" migrate \
       --server SRV --old-home SYS:OLD --tmp SYS:NEW --new-home SYS:FAX --jobs 1 \
       --report "$0/report.json" >/dev/null' "$work" ||
    { echo "migrate failed"; exit 1; }
  end=$(now)
  pid=$(cat "$work/host.pid")
  run_s=$(echo "$end - $start" | bc -l)
  syncfs_ms=$(msec "$work/trace-$users.txt" "$pid" syncfs)
  sync_ms=$(echo "$(msec "$work/trace-$users.txt" "$pid" fsync) + \
    $(msec "$work/trace-$users.txt" "$pid" fdatasync) + $syncfs_ms" | bc -l)
  syncs=$(($(calls "$work/trace-$users.txt" "$pid" fsync) + \
    $(calls "$work/trace-$users.txt" "$pid" fdatasync) + \
    $(calls "$work/trace-$users.txt" "$pid" syncfs)))
  write_ms=$(msec "$work/trace-$users.txt" "$pid" write)
  printf '%7d %9.3f %7d %10.1f %8.2f %10.1f %11.1f\n' "$users" "$run_s" "$syncs" "$sync_ms" \
    "$(echo "$sync_ms / 10 / $run_s" | bc -l)" "$syncfs_ms" "$write_ms"
  grep -h '"migrated"' "$work/report.json" || true
done
rm -rf "$work/inst"
