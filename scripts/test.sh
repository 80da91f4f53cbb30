#!/usr/bin/env bash
# Builds Tarvolin and runs every test: the optimised build (with the 2.2 GB giant-input
# test), the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# a short fuzzing run where clang's libFuzzer is installed, and the Snakemake workflow with
# the local executor and on a one-node Slurm cluster started for the purpose; the tests
# that run workers again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

echo "== tests (optimised build)"
TARVOLIN_GIANT=1 ctest --test-dir build --output-on-failure -j"$jobs"

echo "== real genomes (scripts/real-data.sh)"
tests/real_data_test.sh build/Tarvolin

echo "== pip install . (a venv, and --user)"
tests/install/pip_test.sh

echo "== Debian packages (dpkg-buildpackage)"
tests/install/deb_test.sh

echo "== workflow (Snakemake: local, then Slurm)"
tests/workflow/run.sh build/Tarvolin

echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLIN_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== tests with workers (ThreadSanitizer)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLIN_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target tarvolin_tests Tarvolin
TSAN_OPTIONS=halt_on_error=1 build-tsan/tarvolin_tests \
  --gtest_filter='ProfileOptions.*:Stop.*:SeveralK.*:Threads.*:Parts.*:Windows.*:EndToEnd.*:InputForms.Bgzf*:InputForms.DecodedAhead*:CompressedOutput.*-Parts.BgzfWithItsIndexSplitsAsThePlainFile'

echo "== fuzzing (short run)"
if command -v clang++ >/dev/null 2>&1 && echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLIN_FUZZ=ON \
    -DTARVOLIN_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs" --target profile_fuzz
  corpus=$(mktemp -d)
  cp tests/fuzz/corpus/* "$corpus"/
  (cd "$corpus" && "$OLDPWD"/build-fuzz/profile_fuzz -max_total_time=20 -max_len=8192 "$corpus" 2>&1 | tail -3)
  rm -rf "$corpus"
else
  echo "clang with libFuzzer not installed: fuzzing skipped (apt-get install clang libclang-rt-14-dev)"
fi
