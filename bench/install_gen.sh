#!/usr/bin/env bash
# Writes a large sample installation: USERS users (default 1000) with the file mix of the
# sample's three users (an administrator profile, a user with routing and list files, tables
# and transmit/receive lists, a user with plain files and a receive list), repeated under the
# names U0004, U0005, ...
#
#   bench/install_gen.sh DIR [USERS]       ZVMIG: the zvmig command (default build/bin/zvmig)
set -euo pipefail
dir="${1:?usage: bench/install_gen.sh DIR [USERS]}"
users="${2:-1000}"
zvmig="${ZVMIG:-$(cd "$(dirname "$0")/.." && pwd)/build/bin/zvmig}"
"$zvmig" sample "$dir" --users "$users" >/dev/null
echo "$dir: $users users, $(find "$dir/servers/SRV/SYS/OLD" -type f | wc -l) files," \
  "$(du -sh "$dir/servers/SRV/SYS/OLD" | cut -f1) in the old installation"
