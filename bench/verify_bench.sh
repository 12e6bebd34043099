#!/usr/bin/env bash
# Times `zvmig migrate` of a generated sample installation and `zvmig verify` of the result,
# side by side in one run, and prints verify's time as a ratio to migrate's. The old tree is
# read once before migrate so both find the page cache warmed alike.
#
#   bench/verify_bench.sh [USERS] [JOBS] [WORKDIR]   USERS default 2000; JOBS (migrate --jobs)
#                                                    default 1; WORKDIR default a new folder in
#                                                    $TMPDIR; ZVMIG: the zvmig command
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
users="${1:-2000}"
jobs="${2:-1}"
work="${3:-$(mktemp -d "${TMPDIR:-/tmp}/zvmig-verify-bench-XXXXXX")}"
export ZVMIG="${ZVMIG:-$here/../build/bin/zvmig}"

now() { date +%s.%N; }
inst="$work/inst"
rm -rf "$inst"
env -u ZVMIG_CONFIG "$ZVMIG" sample "$inst" --users "$users" >/dev/null
find "$inst/servers/SRV/SYS/OLD" -type f -exec cat {} + >/dev/null
homes=(--server SRV --old-home SYS:OLD --tmp SYS:NEW --new-home SYS:FAX --users "$inst/users.txt")

start=$(now)
"$ZVMIG" --config "$inst/workstation.ini" migrate "${homes[@]}" --jobs "$jobs" \
  >"$work/migrate.out" || { echo "migrate failed; see $work/migrate.out"; exit 1; }
end=$(now)
migrate_s=$(echo "$end - $start" | bc -l)
sync

start=$(now)
"$ZVMIG" --config "$inst/workstation.ini" verify "${homes[@]}" --report "$work/verify.json" \
  >"$work/verify.out" || { echo "verify found problems; see $work/verify.out"; exit 1; }
end=$(now)
verify_s=$(echo "$end - $start" | bc -l)

echo "load: $(uptime)"
printf '%-28s %9s %10s\n' "run ($users users)" seconds "x migrate"
printf '%-28s %9.3f %10.2f\n' "zvmig migrate --jobs $jobs" "$migrate_s" 1
printf '%-28s %9.3f %10.2f\n' "zvmig verify" "$verify_s" "$(echo "$verify_s / $migrate_s" | bc -l)"
tail -n 1 "$work/verify.out"
rm -rf "$inst"
