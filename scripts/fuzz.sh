#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for SECONDS, one after the other, starting from the corpus in the
# repository (fuzz/corpus/<target>) plus what earlier runs found (build/fuzz/corpus/<target>).
# Prints one line per target and a summary line; exits non-zero when any target found a failure,
# leaving the reproducer in build/fuzz/findings/<target>/.
#
#   bash scripts/fuzz.sh SECONDS [TARGET...]
#   FUZZ_MERGE=1 bash scripts/fuzz.sh SECONDS   # afterwards, minimise the repository's corpus
#                                               # with what the run found
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(base64 post_data config numbers sim_identity sim_control request_path http2_frames)

bash scripts/install-deps.sh >/dev/null
build="$root/build/fuzz"
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
  -DORNIKA_BUILD_FUZZERS=ON -DORNIKA_BUILD_TESTS=OFF >/dev/null
# Ninja writes its progress and a compiler's or linker's errors alike to standard output: kept
# out of the way, and shown when the build fails.
if ! cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  echo "fuzz: the build failed" >&2
  exit 1
fi

dictionary_of() {
  case $1 in
    request_path) echo "$root/fuzz/dict/request_path.dict" ;;
    post_data | config | sim_identity | sim_control) echo "$root/fuzz/dict/json.dict" ;;
  esac
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The simulator's targets write its files for every input, and the simulator flushes every write:
# in memory, where the system has a memory file system, that costs nothing.
[[ -d /dev/shm && -w /dev/shm ]] && export TMPDIR=/dev/shm
total_runs=0
findings=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  findings_dir="$build/findings/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$findings_dir" "$(dirname "$log")"
  options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1
           -artifact_prefix="$findings_dir/")
  dict=$(dictionary_of "$target")
  [[ -n $dict ]] && options+=(-dict="$dict")
  status=0
  "$build/fuzz_$target" "${options[@]}" "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  first_cov=$(grep -m1 -oE 'INITED cov: [0-9]+' "$log" | grep -oE '[0-9]+' || echo 0)
  last_cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo 0)
  inputs=$(find "$corpus" -type f | wc -l)
  total_runs=$((total_runs + ${runs:-0}))
  result="no finding"
  if [[ $status -ne 0 ]]; then
    findings=$((findings + 1))
    reproducer=$(ls -t "$findings_dir" 2>/dev/null | head -1)
    result="FINDING (exit $status): reproducer $findings_dir/$reproducer, log $log"
  fi
  printf '%-13s %10s executions, corpus %5d inputs, coverage %5s -> %5s edges (+%d), %s\n' \
    "$target" "${runs:-0}" "$inputs" "$first_cov" "$last_cov" $((last_cov - first_cov)) "$result"
  if [[ ${FUZZ_MERGE:-} == 1 && $status -eq 0 ]]; then
    merged=$(mktemp -d)
    "$build/fuzz_$target" -merge=1 -max_len=65536 "$merged" "$root/fuzz/corpus/$target" "$corpus" >/dev/null 2>&1
    rm -f "$root/fuzz/corpus/$target"/*
    cp "$merged"/* "$root/fuzz/corpus/$target/"
    rm -rf "$merged"
  fi
done
echo "fuzz: ${#targets[@]} targets, $seconds s each, $total_runs executions, $findings with findings"
[[ $findings -eq 0 ]]
