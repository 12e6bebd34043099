#!/usr/bin/env bash
# Every speed ratio the project holds itself to, measured side by side in one run on generated
# inputs, each beside its reference (page cache warm, same disk):
#
#   - `zvmig update-client-file` of a 100 MB table and of a 10 MB INI file, each against `cp`
#     of the same file; the same less the command's own start-up (the rewrite alone; the start-up
#     is the command run on a one-line INI file); `dd bs=1M` and `dd bs=8k` of the table against `cp`, the floor
#     of any program that reads and writes every byte;
#   - `zvmig migrate --jobs 1` of USERS generated users against `cp -a` of the old tree, and
#     `--jobs 8` against the same and against 8 `cp -a` of the user folders at once (xargs -P 8),
#     the parallel copy an administrator would script instead.
#
# Each figure is the best of RUNS rounds. A round runs every command once, one after the other,
# so a change in the machine's load falls on all of them alike; every destination is removed
# before (and synced after) each command, outside the timing. Every migration runs on a freshly
# generated installation (it changes attributes in the old tree), read once before timing.
#
#   bench/ratios.sh [--users N] [--runs R] [--flag F] [--large] [--dir WORKDIR] [--keep]
#
#   --users N   users of the migration runs (default 300)
#   --runs R    rounds (default 5)
#   --flag F    the migration's --flag (default client,files)
#   --large     also: --jobs 1 of 5,000 users against cp -a; 1,000 against 10,000 users at
#               --jobs 8 (growth) with the migrating parent's peak memory at each size
#   --dir DIR   work folder (default a new folder in $TMPDIR, removed at the end)
#   --keep      keep the work folder
#
# ZVMIG: the zvmig command (default build/bin/zvmig); the file generator, rewrite_bench, is taken
# from beside it (the default build builds both). RATIOS_MANY and RATIOS_GROWTH change the
# user counts of --large (default 5000 and "1000 10000").
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export ZVMIG="${ZVMIG:-$here/../build/bin/zvmig}"
generator="$(dirname "$ZVMIG")/rewrite_bench"

users=300
runs=5
flag=client,files
large=0
work=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --users) users="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --flag) flag="$2"; shift 2 ;;
    --large) large=1; shift ;;
    --dir) work="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: bench/ratios.sh [--users N] [--runs R] [--flag F] [--large] [--dir DIR] [--keep]" >&2
       exit 2 ;;
  esac
done
for tool in "$ZVMIG" "$generator"; do
  [ -x "$tool" ] || { echo "bench/ratios.sh: $tool not built (cmake --build --preset default)" >&2; exit 2; }
done
if [ -z "$work" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/zvmig-ratios-XXXXXX")"
else
  mkdir -p "$work"
fi
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }
load_start="$(load)"

# Elapsed seconds of a command (its output discarded) in $took; a failure stops the script.
took=0
timed() {
  local start=$EPOCHREALTIME
  if ! "$@" >"$work/last.out" 2>&1; then
    echo "failed: $*" >&2
    cat "$work/last.out" >&2
    exit 1
  fi
  local end=$EPOCHREALTIME
  took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
}
# best[name] keeps the lowest time seen.
declare -A best
keep_best() {
  local name="$1" t="$2"
  if [ -z "${best[$name]:-}" ] || awk -v t="$t" -v b="${best[$name]}" 'BEGIN { exit !(t < b) }'; then
    best[$name]="$t"
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }

# --- client files ---------------------------------------------------------------------------
files="$work/files"
"$generator" --generate --dir "$files" --table-mb 100 --ini-mb 10 >/dev/null
old="$files/servers/SRV/SYS/OLD"
new="$files/servers/SRV/SYS/NEW"
printf 'P=SYS:OLD/USER/JOE\r\n' >"$old/TINY.INI"
cat "$old"/* >/dev/null
update() { "$ZVMIG" --config "$files/workstation.ini" update-client-file "SRV/SYS:OLD/$1" "SRV/SYS:NEW/$1" SYS:OLD SYS:NEW; }
fresh_dst() { rm -f "$new"/*; sync; }
# name: the command
file_round() {
  fresh_dst; timed cp "$old/KXTXL.DBF" "$new/KXTXL.DBF"; keep_best cp_table "$took"
  fresh_dst; timed dd if="$old/KXTXL.DBF" of="$new/KXTXL.DBF" bs=1M status=none; keep_best dd1m "$took"
  fresh_dst; timed dd if="$old/KXTXL.DBF" of="$new/KXTXL.DBF" bs=8k status=none; keep_best dd8k "$took"
  fresh_dst; timed update KXTXL.DBF; keep_best zv_table "$took"
  fresh_dst; timed cp "$old/VODEZ.INI" "$new/VODEZ.INI"; keep_best cp_ini "$took"
  fresh_dst; timed update VODEZ.INI; keep_best zv_ini "$took"
  fresh_dst; timed update TINY.INI; keep_best zv_start "$took"
}
for ((r = 0; r < runs; ++r)); do file_round; done
fresh_dst

# --- migration ------------------------------------------------------------------------------
inst="$work/inst"
fresh_inst() {
  rm -rf "$inst"
  "$here/install_gen.sh" "$inst" "$1" >/dev/null
  find "$inst/servers/SRV/SYS/OLD" -type f -exec cat {} + >/dev/null
  sync
}
# The migration command with --jobs $1, in the array run.
run=()
migration() {
  run=("$ZVMIG" --config "$inst/workstation.ini" migrate --server SRV --old-home SYS:OLD
       --tmp SYS:NEW --new-home SYS:FAX --flag "$flag" --jobs "$1" --report "$work/report.json")
}
migrate() { migration "$1"; "${run[@]}"; }
copies() {
  local o="$inst/servers/SRV/SYS/OLD"
  rm -rf "$work/copy" "$work/pcopy"; sync
  timed cp -a "$o" "$work/copy"; keep_best "cp_tree_$1" "$took"
  rm -rf "$work/copy"; mkdir "$work/pcopy"; sync
  timed sh -c "ls '$o/USER' | xargs -P 8 -I{} cp -a '$o/USER/{}' '$work/pcopy/{}'"
  keep_best "cp_users8_$1" "$took"
  rm -rf "$work/pcopy"; sync
}
# The migrating parent's peak resident memory (kB) of the last watched run, in $peak.
peak=0
watched() {
  local start=$EPOCHREALTIME
  "$@" >"$work/last.out" 2>&1 &  # a simple command: $! becomes the migrating parent itself
  local pid=$! hwm=0 line
  while kill -0 "$pid" 2>/dev/null; do
    line=$(grep VmHWM "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$line" ] && hwm=$(echo "$line" | awk '{ print $2 }')
    sleep 0.05
  done
  if ! wait "$pid"; then
    echo "failed: $*" >&2; cat "$work/last.out" >&2; exit 1
  fi
  local end=$EPOCHREALTIME
  took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  peak=$hwm
}
for ((r = 0; r < runs; ++r)); do
  fresh_inst "$users"; copies "$users"
  timed migrate 1; keep_best "zv_j1_$users" "$took"
  fresh_inst "$users"; timed migrate 8; keep_best "zv_j8_$users" "$took"
done
migrated=$(grep -h "users migrated" "$work/last.out" || true)

declare -A peaks
many="${RATIOS_MANY:-5000}"
read -r -a growth <<<"${RATIOS_GROWTH:-1000 10000}"
if [ "$large" = 1 ]; then
  fresh_inst "$many"; copies "$many"
  timed migrate 1; keep_best "zv_j1_$many" "$took"
  for n in "${growth[@]}"; do
    fresh_inst "$n"
    migration 8
    watched "${run[@]}"; keep_best "zv_j8_$n" "$took"; peaks[$n]=$peak
  done
fi
rm -rf "$inst"

# --- report ---------------------------------------------------------------------------------
line() { printf '%-42s %8.3f  %-32s %8.3f  %6s  %s\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")" "$5"; }
echo "zvmig ratios: $(nproc) cores, load $load_start at the start, $(load) at the end;" \
  "best of $runs rounds; work folder $work"
printf '%-42s %8s  %-32s %8s  %6s  %s\n' "run" "s" "reference" "s" "ratio" "goal"
line "update-client-file, 100 MB table" "${best[zv_table]}" "cp of the table" "${best[cp_table]}" "<= 1.5"
line "  less the command's start-up" "$(minus "${best[zv_table]}" "${best[zv_start]}")" \
  "cp of the table" "${best[cp_table]}" "<= 1.5 (the rewrite)"
line "update-client-file, 10 MB INI" "${best[zv_ini]}" "cp of the INI file" "${best[cp_ini]}" "<= 1.5"
line "  less the command's start-up" "$(minus "${best[zv_ini]}" "${best[zv_start]}")" \
  "cp of the INI file" "${best[cp_ini]}" "<= 1.5 (the rewrite)"
line "dd bs=1M of the table" "${best[dd1m]}" "cp of the table" "${best[cp_table]}" "the floor"
line "dd bs=8k of the table" "${best[dd8k]}" "cp of the table" "${best[cp_table]}" ""
printf '%-42s %8.3f\n' "  (the command's start-up: a one-line INI)" "${best[zv_start]}"
line "migrate --jobs 1, $users users" "${best[zv_j1_$users]}" "cp -a of the old tree" \
  "${best[cp_tree_$users]}" "<= 1.5"
line "migrate --jobs 8, $users users" "${best[zv_j8_$users]}" "cp -a of the old tree" \
  "${best[cp_tree_$users]}" "<= 0.5"
line "migrate --jobs 8, $users users" "${best[zv_j8_$users]}" "8 x cp -a of the user folders" \
  "${best[cp_users8_$users]}" "<= 1.0"
if [ "$large" = 1 ]; then
  small="${growth[0]}" big="${growth[1]}"
  line "migrate --jobs 1, $many users" "${best[zv_j1_$many]}" "cp -a of the old tree" \
    "${best[cp_tree_$many]}" "<= 1.5"
  line "migrate --jobs 8, $big users" "${best[zv_j8_$big]}" "the same, $small users" \
    "${best[zv_j8_$small]}" "<= $(awk -v a="$big" -v b="$small" 'BEGIN { print 1.05 * a / b }')"
  echo "peak memory of the migrating parent: ${peaks[$small]} kB at $small users," \
    "${peaks[$big]} kB at $big users (once each)"
fi
[ -n "$migrated" ] && echo "last migration: $migrated"
