#!/usr/bin/env bash
# Fuzz smoke step: builds every fuzz target (fuzz/fuzz_<reader>.cpp) with clang
# in build-fuzz/ and runs each for a short time, as many at once as there are
# cores, seeded from the reader's regression folder tests/data/regress/<reader>/.
#
#   scripts/fuzz-smoke.sh [seconds per target, default 20] [fuzz_<reader> ...]
#
# Any finding (a crash, a sanitizer report, a leak, a timeout, running out of
# memory) fails the step. The input is copied into the regression folder as
# fuzz-<kind>-<sha1>[.ext], a name that does not start with "valid", so the
# reader's replay test meets it as an input that must end cleanly.
#
# What the fuzzer learns stays in build-fuzz/corpus/<reader>/ for the next run;
# the regression folders are only read. A target asks for libFuzzer flags of
# its own with a line "// libFuzzer flags: -flag=value ..." in its source.
# Without clang the step is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift $(($# > 0 ? 1 : 0))

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz smoke: no clang++, skipped"
  exit 0
fi

CC=clang CXX=clang++ scripts/build.sh build-fuzz -DKESTRIN_FUZZ=ON -DKESTRIN_TESTS=OFF -DKESTRIN_WERROR=ON

# Undefined behaviour stops the target (the fuzz build lets it go on otherwise).
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
work=build-fuzz/smoke
rm -rf "$work"
mkdir -p "$work"

# Runs one target and leaves its outcome in $work/<target>.result.
run_target() {
  local name=$1 reader=${1#fuzz_}
  local seeds=tests/data/regress/$reader corpus=build-fuzz/corpus/$reader findings=$work/$name.findings
  local log=$work/$name.log
  mkdir -p "$corpus" "$findings"
  local flags=()
  read -r -a flags < <(sed -n 's|^// libFuzzer flags:||p' "fuzz/$name.cpp" | head -n 1) || true
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  local status=0
  "build-fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$findings/" \
    ${flags[@]+"${flags[@]}"} "${dirs[@]}" >"$log" 2>&1 || status=$?

  local copied=()
  for found in "$findings"/*; do
    [ -f "$found" ] || continue
    local kind=${found##*/}
    kind=${kind%%-*}
    [ "$kind" = slow ] && continue  # slow-unit-*: reported, not a fault
    copied+=("$(keep_finding "$found" "$kind" "$seeds")")
  done
  if [ "$status" -ne 0 ] || [ ${#copied[@]} -gt 0 ]; then
    echo "FAIL $name (status $status) ${copied[*]:-} log: $log" >"$work/$name.result"
  else
    echo "ok   $name: $(grep -ao 'Done [0-9]* runs in [0-9]* second' "$log" | tail -n 1)s" >"$work/$name.result"
  fi
  cat "$work/$name.result"
}

# Copies a finding into the regression folder (once: an input already there
# under any name is not copied again) and prints where it is.
keep_finding() {
  local found=$1 kind=$2 seeds=$3
  local sum ext="" existing
  sum=$(sha1sum "$found" | cut -d' ' -f1)
  mkdir -p "$seeds"
  for existing in "$seeds"/*; do
    [ -f "$existing" ] || continue
    [ "$(sha1sum "$existing" | cut -d' ' -f1)" = "$sum" ] && { echo "$existing"; return; }
    # the folder's files share the reader's extension
    [ -z "$ext" ] && [[ ${existing##*/} == *.* ]] && ext=.${existing##*.}
  done
  cp "$found" "$seeds/fuzz-$kind-$sum$ext"
  echo "$seeds/fuzz-$kind-$sum$ext"
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

start=$SECONDS
cores=$(nproc)
running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$cores" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
wait

failed=()
for name in "${targets[@]}"; do
  grep -q '^ok' "$work/$name.result" 2>/dev/null || failed+=("$name")
done
echo "fuzz smoke: ${#targets[@]} targets, ${seconds} s each, $((SECONDS - start)) s in all, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "== $name"
    grep -a -m 1 -A 30 -E '^==[0-9]+==|runtime error|ERROR: libFuzzer|Test unit written' "$work/$name.log" ||
      tail -n 30 "$work/$name.log" || true
  done
  echo "Findings are copied into tests/data/regress/<reader>/: mend the reader, then commit them."
  exit 1
fi
