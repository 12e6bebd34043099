#!/usr/bin/env bash
# Times `zvmig migrate` of generated installations side by side with the plain copies an
# administrator would make instead, on the same disk in the same run, and prints every time as
# a ratio to its reference:
#   cp -a       one `cp -a` of the old installation
#   cp -a -P J  `cp -a` of each user folder, J at once (`xargs -P J`)
#   migrate -j  `zvmig migrate --jobs J`, beside the serial and the parallel copy
# the CPU time (user + system, children included) beside that of the serial copy, and the peak
# resident memory of the run (/usr/bin/time's maximum resident set size). Every run
# starts from a fresh copy of the generated installation (a migration changes attributes in the
# old tree) whose old tree has been read once, so the page cache is warm alike for each.
#
#   bench/users_bench.sh [USERS ...]     default 300; one table per count, then the growth
#                                        from the first count to the last
#   JOBS="1 8"      the --jobs values timed (the parallel copy uses the largest)
#   ZVMIG           the zvmig command (default build/bin/zvmig)
#   ZVMIG_BEFORE    a second zvmig (an earlier build) timed in the same runs, for before/after
#   WORKDIR         where the installations go (default a new folder in $TMPDIR)
#   REPEAT          runs of each command, the fastest counted (default 3)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
counts=("${@:-300}")
read -r -a jobs <<<"${JOBS:-1 8}"
zvmig="${ZVMIG:-$here/../build/bin/zvmig}"
before="${ZVMIG_BEFORE:-}"
work="${WORKDIR:-$(mktemp -d "${TMPDIR:-/tmp}/zvmig-users-bench-XXXXXX")}"
mkdir -p "$work"
maxjobs=1
for j in "${jobs[@]}"; do ((j > maxjobs)) && maxjobs=$j; done

now() { date +%s.%N; }
ratio() { echo "scale=3; $1 / $2" | bc -l; }

# A fresh installation in $work/inst, its old tree read once.
fresh() {
  rm -rf "$work/inst"
  cp -a "$work/master" "$work/inst"
  find "$work/inst/servers/SRV/SYS/OLD" -type f -exec cat {} + >/dev/null
  sync
}

# Runs the command REPEAT times, each on a fresh installation (prepare, not timed), and sets
# took (the least wall seconds), cpu (user + system seconds of that run, children included)
# and peak (the largest resident size in KiB of the command or any process it waited for, as
# /usr/bin/time -v reports it; the migrate children are forks of the parent, so their size
# follows the parent's).
timed() {
  local prepare="$1" best="" i
  shift
  for ((i = 0; i < ${REPEAT:-3}; ++i)); do
    $prepare
    /usr/bin/time -f '%e %U %S %M' -o "$work/time.out" "$@" >"$work/command.out" 2>&1 || return
    read -r wall user sys rss <"$work/time.out"
    if [[ -z "$best" ]] || (($(echo "$wall < $best" | bc -l))); then
      best=$wall
      took=$wall
      cpu=$(echo "$user + $sys" | bc -l)
      peak=$rss
    fi
  done
}

migrate_line() {
  echo "$1" --config "$work/inst/workstation.ini" migrate --server SRV --old-home SYS:OLD \
    --tmp SYS:NEW --new-home SYS:FAX --jobs "$2" --report "$work/report.json"
}
fresh_for_copy() {
  fresh
  mkdir -p "$work/inst/servers/SRV/SYS/COPY/USER"
}

echo "load before: $(uptime)"
declare -A first last
for n in "${counts[@]}"; do
  rm -rf "$work/master"
  ZVMIG="$zvmig" "$here/install_gen.sh" "$work/master" "$n"
  old="$work/inst/servers/SRV/SYS/OLD"

  timed fresh cp -a "$old" "$work/inst/servers/SRV/SYS/COPY"
  cp_s=$took
  cp_cpu=$cpu
  timed fresh_for_copy bash -c "cd '$old/USER' && ls | xargs -P $maxjobs -I{} cp -a {} '$work/inst/servers/SRV/SYS/COPY/USER/{}'"
  par_s=$took

  printf '\n%-30s %8s %8s %10s %8s %8s %9s\n' "run ($n users)" seconds "x cp -a" "x cp -a -P" \
    "cpu s" "cpu x" "peak KiB"
  printf '%-30s %8.3f %8.2f %10s %8.3f %8.2f %9s\n' "cp -a old tree" "$cp_s" 1 "" "$cp_cpu" 1 ""
  printf '%-30s %8.3f %8.2f %10.2f %8.3f %8.2f %9s\n' "cp -a user folders -P $maxjobs" \
    "$par_s" "$(ratio "$par_s" "$cp_s")" 1 "$cpu" "$(ratio "$cpu" "$cp_cpu")" ""
  for j in "${jobs[@]}"; do
    for which in before after; do
      bin=$zvmig
      label="zvmig migrate -j $j"
      if [[ $which == before ]]; then
        [[ -n "$before" ]] || continue
        bin=$before
        label="$label (before)"
      fi
      # shellcheck disable=SC2046
      timed fresh $(migrate_line "$bin" "$j") || {
        echo "migrate with $bin --jobs $j failed; see $work/command.out" >&2
        exit 1
      }
      printf '%-30s %8.3f %8.2f %10.2f %8.3f %8.2f %9s\n' "$label" "$took" \
        "$(ratio "$took" "$cp_s")" "$(ratio "$took" "$par_s")" "$cpu" "$(ratio "$cpu" "$cp_cpu")" \
        "$peak"
      [[ $which == after ]] && grep -h "users migrated" "$work/command.out" | sed 's/^ */  /'
      key="$which-$j"
      [[ -n "${first[$key]:-}" ]] || first[$key]="$n $took"
      last[$key]="$n $took"
    done
  done
done

if ((${#counts[@]} > 1)); then
  echo
  for key in "${!first[@]}"; do
    read -r n0 t0 <<<"${first[$key]}"
    read -r n1 t1 <<<"${last[$key]}"
    printf 'growth %-10s %6d -> %6d users: %6.2fx the users, %6.2fx the time\n' "$key" "$n0" \
      "$n1" "$(ratio "$n1" "$n0")" "$(ratio "$t1" "$t0")"
  done
fi
echo "load after: $(uptime)"
rm -rf "$work/inst" "$work/master"
