#!/usr/bin/env bash
# Instructions per request of the service and of nginx, counted by callgrind (bench/callgrind.sh),
# in three of run.sh's cases: keep-alive GET list and POST sendCommand at 8 connections, and one
# request per connection. Unlike times, these counts hardly move with other work on the machine,
# so a change to the request path can be judged on a busy machine too. They count neither the
# kernel nor the waits between threads, which run.sh's CPU times include. run.sh gives the same
# counts in its table; this script is the quicker way to them alone.
#
# Usage: bash bench/instructions.sh
# Settings (environment): BENCH_REQUESTS per keep-alive case (4000), BENCH_CLOSE_SECONDS for the
# one-request-per-connection case (10), BENCH_CORES and the CPU lists as for run.sh.
set -euo pipefail

source "$(dirname "$0")/common.sh"
source "$root/bench/callgrind.sh"

bench_build
bench_prepare
bench_cpus
ulimit -n "$(ulimit -Hn)"
trap stop_profiled EXIT

rm -f "$work/instructions.tsv"
count_instructions "$work/instructions.tsv"

echo
echo "| Work | service instructions/request | of them without the simulated TSE | nginx instructions/request | ratio | ratio without the simulated TSE |"
echo "|---|---:|---:|---:|---:|---:|"
awk -F'\t' '
  function grouped(v, t) { t = ""; while (v >= 1000) { t = sprintf(",%03d", v % 1000) t; v = int(v / 1000) } return v t }
  $2 == "service" { order[++n] = $1; total[$1] = $3; own[$1] = $4 }
  $2 == "nginx" { nginx[$1] = $3 }
  END { for (i = 1; i <= n; i++) { c = order[i]; g = nginx[c]
          printf "| %s | %s | %s | %s | %.2f | %.2f |\n", c, grouped(total[c]), grouped(own[c]), grouped(g),
            (g > 0 ? total[c] / g : 0), (g > 0 ? own[c] / g : 0) } }' "$work/instructions.tsv"

echo
echo "| Instructions per request, service / nginx | TLS library | C library | C++ library | the program itself | simulated TSE | other |"
echo "|---|---:|---:|---:|---:|---:|---:|"
awk -F'\t' '
  $2 == "service" { order[++n] = $1; for (i = 5; i <= 10; i++) s[$1, i] = $i }
  $2 == "nginx" { for (i = 5; i <= 10; i++) g[$1, i] = $i }
  END { for (k = 1; k <= n; k++) { c = order[k]; line = "| " c
          for (i = 5; i <= 10; i++) line = line " | " s[c, i] " / " g[c, i]
          print line " |" } }' "$work/instructions.tsv"
