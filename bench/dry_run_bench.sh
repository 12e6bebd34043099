#!/usr/bin/env bash
# Times `zvmig migrate --dry-run` beside `zvmig migrate` of the same generated installation and
# prints both with their ratio (the dry run is meant to take at most half the run's time). The
# dry run goes first: it changes nothing, so the run then starts from the same tree. The old
# tree is read once before timing, so both start with a warm page cache.
#
#   bench/dry_run_bench.sh [USERS] [JOBS] [WORKDIR]   USERS default 2000; JOBS (of migrate)
#                                                     default 1; WORKDIR default a new folder in
#                                                     $TMPDIR; ZVMIG: the zvmig command
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
users="${1:-2000}"
jobs="${2:-1}"
work="${3:-$(mktemp -d "${TMPDIR:-/tmp}/zvmig-bench-XXXXXX")}"
export ZVMIG="${ZVMIG:-$here/../build/bin/zvmig}"

now() { date +%s.%N; }
rm -rf "$work/inst"
"$here/install_gen.sh" "$work/inst" "$users"
find "$work/inst/servers/SRV/SYS/OLD" -type f -exec cat {} + >/dev/null
args=(--config "$work/inst/workstation.ini" migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW
      --new-home SYS:FAX --jobs "$jobs")

start=$(now)
"$ZVMIG" "${args[@]}" --dry-run --report "$work/plan.json" >"$work/dry-run.out" ||
  { echo "the dry run found problems; see $work/dry-run.out"; exit 1; }
end=$(now)
dry_s=$(echo "$end - $start" | bc -l)

start=$(now)
"$ZVMIG" "${args[@]}" --report "$work/run.json" >"$work/migrate.out" ||
  { echo "migrate failed; see $work/migrate.out"; exit 1; }
end=$(now)
run_s=$(echo "$end - $start" | bc -l)

echo "load: $(uptime | sed 's/.*load average: //')"
printf '%-30s %9s %9s\n' "run ($users users)" seconds "x migrate"
printf '%-30s %9.3f %9.2f\n' "zvmig migrate -j $jobs" "$run_s" 1
printf '%-30s %9.3f %9.2f\n' "zvmig migrate -j $jobs --dry-run" "$dry_s" \
  "$(echo "$dry_s / $run_s" | bc -l)"
python3 - "$work/plan.json" "$work/run.json" <<'PY'
import json, sys
plan, run = (json.load(open(p)) for p in sys.argv[1:3])
same = plan["filesPerKind"] == run["filesPerKind"] and plan["documents"] == run["documents"]
print(f"files planned {plan['files']}, written {run['files']}; documents planned "
      f"{plan['documents']}, made {run['documents']}; per kind {'equal' if same else 'DIFFERENT'}")
PY
rm -rf "$work/inst"
