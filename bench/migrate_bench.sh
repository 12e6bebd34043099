#!/usr/bin/env bash
# Times `zvmig migrate --jobs 1` and `--jobs 8` on a generated installation beside `cp -a` of
# the same old tree on the same disk, and prints each as a ratio to cp -a. Every run gets a
# freshly generated installation (the migration changes attributes in the old tree), and the
# page cache is warmed the same way for each (the old tree is read once before timing).
#
#   bench/migrate_bench.sh [USERS] [WORKDIR]   USERS default 1000; WORKDIR default a new
#                                              folder in $TMPDIR; ZVMIG: the zvmig command
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
users="${1:-1000}"
work="${2:-$(mktemp -d "${TMPDIR:-/tmp}/zvmig-bench-XXXXXX")}"
export ZVMIG="${ZVMIG:-$here/../build/bin/zvmig}"

now() { date +%s.%N; }
fresh() {
  rm -rf "$work/inst"
  "$here/install_gen.sh" "$work/inst" "$users" >/dev/null
  find "$work/inst/servers/SRV/SYS/OLD" -type f -exec cat {} + >/dev/null
}

fresh
"$here/install_gen.sh" "$work/probe" "$users"
rm -rf "$work/probe"
start=$(now)
cp -a "$work/inst/servers/SRV/SYS/OLD" "$work/inst/servers/SRV/SYS/COPY"
end=$(now)
cp_s=$(echo "$end - $start" | bc -l)
sync

declare -A took
for jobs in 1 8; do
  fresh
  start=$(now)
  "$ZVMIG" --config "$work/inst/workstation.ini" migrate --server SRV --old-home SYS:OLD \
    --tmp SYS:NEW --new-home SYS:FAX --jobs "$jobs" --report "$work/report-$jobs.json" \
    >"$work/migrate-$jobs.out" || { echo "migrate --jobs $jobs failed; see $work/migrate-$jobs.out"; exit 1; }
  end=$(now)
  took[$jobs]=$(echo "$end - $start" | bc -l)
  sync
done

printf '%-22s %9s %8s\n' "run ($users users)" seconds "x cp -a"
printf '%-22s %9.3f %8.2f\n' "cp -a old tree" "$cp_s" 1
for jobs in 1 8; do
  printf '%-22s %9.3f %8.2f\n' "zvmig migrate -j $jobs" "${took[$jobs]}" \
    "$(echo "${took[$jobs]} / $cp_s" | bc -l)"
done
grep -h "users migrated" "$work"/migrate-*.out
rm -rf "$work/inst"
