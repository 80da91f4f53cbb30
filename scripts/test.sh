#!/usr/bin/env bash
# Builds Tarvolin and runs every test: the optimised build (with the 2.2 GB giant-input
# test), the real genomes, the same build for 64-bit ARM under qemu (its tests and its
# outputs against the x86-64 program's), the pip and Debian installs, the Snakemake workflow with the
# local executor and on a one-node Slurm cluster started for the purpose, the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the tests that run workers
# again under ThreadSanitizer, and a short fuzzing run where clang's libFuzzer is
# installed. Every stage runs even when an earlier one failed, so one run shows them all;
# the last line is the verdict, and the status is 0 only when every stage passed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || { echo "tests: set-up failed (scripts/setup.sh), nothing was run"; exit 1; }
jobs=$(nproc)
results=()  # each stage by name, "FAILED" after it when it failed
failures=0

stage() {  # name, command...: runs the stage and keeps its result
  local name=$1
  shift
  echo "== $name"
  if "$@"; then
    results+=("$name")
  else
    results+=("$name FAILED")
    failures=$((failures + 1))
    echo "== $name: FAILED"
  fi
}

optimised() { TARVOLIN_GIANT=1 ctest --test-dir build --output-on-failure -j"$jobs"; }

asan() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLIN_SANITIZE=ON >/dev/null &&
    cmake --build build-asan -j"$jobs" &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j"$jobs"
}

tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLIN_TSAN=ON >/dev/null &&
    cmake --build build-tsan -j"$jobs" --target tarvolin_tests Tarvolin &&
    TSAN_OPTIONS=halt_on_error=1 build-tsan/tarvolin_tests \
      --gtest_filter='ProfileOptions.*:Stop.*:OrderedPipeline.*:ThreadPool.*:BlockPool.*:JoinedAheadRun.*:SeveralK.*:Threads.*:Parts.*:Windows.*:EndToEnd.*:InputForms.Bgzf*:InputForms.DecodedAhead*:CompressedOutput.*:BgzfEnd.*:InputList.*:InputListCommand.*:PlacedRows.*-Parts.BgzfWithItsIndexSplitsAsThePlainFile'
}

fuzz() {
  if ! command -v clang++ >/dev/null 2>&1 ||
     ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
       clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1; then
    echo "clang with libFuzzer not installed: fuzzing skipped (apt-get install clang libclang-rt-14-dev)"
    return 0
  fi
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLIN_FUZZ=ON \
    -DTARVOLIN_TESTS=OFF >/dev/null || return 1
  cmake --build build-fuzz -j"$jobs" --target profile_fuzz compressed_fuzz || return 1
  local target rc=0
  # Each target 20 s from its seeds: the profile of arbitrary text, and damaged compressed
  # input with and without a .gzi index. Inputs may grow to 8 KiB from the first run on.
  for target in profile_fuzz:corpus compressed_fuzz:corpus_compressed; do
    fuzz_target "${target%%:*}" "tests/fuzz/${target#*:}" || rc=1
  done
  return $rc
}

fuzz_target() {  # target, seed folder
  local corpus rc=0
  corpus=$(mktemp -d)
  cp "$2"/* "$corpus"/
  # The fuzzer's own summary stays in its log; only a finding shows it.
  (cd "$corpus" && "$OLDPWD/build-fuzz/$1" -max_total_time=20 -max_len=8192 -len_control=0 "$corpus" >fuzz.log 2>&1) ||
    { rc=1; echo "$1:"; tail -40 "$corpus/fuzz.log"; }
  [ $rc = 0 ] && echo "$1: $(grep -E '^(Done|#[0-9]+ +DONE)' "$corpus/fuzz.log" | tail -1)"
  rm -rf "$corpus"
  return $rc
}

stage "optimised" optimised
stage "real data" tests/real_data_test.sh build/Tarvolin
stage "aarch64" tests/aarch64_test.sh build/Tarvolin "$jobs"
stage "pip" tests/install/pip_test.sh
stage "deb" tests/install/deb_test.sh
stage "workflow" tests/workflow/run.sh build/Tarvolin
stage "ASan" asan
stage "TSan" tsan
stage "fuzz" fuzz

list=$(printf '%s, ' "${results[@]}")
echo "tests: $(( ${#results[@]} - failures )) stages passed, $failures failed (${list%, })"
[ "$failures" = 0 ]
