#!/usr/bin/env bash
# Tarvolin on 64-bit ARM (Graviton, Linux on Apple silicon, Bioconda's linux-aarch64):
# cross-built with Debian's g++-aarch64-linux-gnu into build-aarch64/ (cmake/aarch64-linux-gnu.cmake),
# where the plain kernels are the only ones; the GoogleTest suite and its end-to-end tests run
# under qemu-aarch64 (Debian's qemu-user); then the ARM program's outputs (profile, index,
# standard output and error, status) are compared byte for byte with the x86-64 program's.
#   tests/aarch64_test.sh [X86_64_TARVOLIN [JOBS]]
# Skipped, with a line saying why, where the cross compiler or the emulator is not installed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
native=$(realpath "${1:-$source_dir/build/Tarvolin}")
jobs=${2:-$(nproc)}
build=$source_dir/build-aarch64
for tool in aarch64-linux-gnu-g++:g++-aarch64-linux-gnu qemu-aarch64:qemu-user; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "aarch64 test skipped: ${tool%%:*} is not installed (apt-get install ${tool#*:}, as scripts/setup.sh does)"; exit 0; }
done

# ISA-L's arm64 package cannot be installed beside the amd64 one (they share files): its
# files are unpacked into the build folder instead, and the build finds them there.
isal=$build/isal
if [ ! -f "$isal/usr/lib/aarch64-linux-gnu/libisal.so" ]; then
  rm -rf "$isal"
  mkdir -p "$isal/debs"
  (cd "$isal/debs" && apt-get download -q libisal-dev:arm64 libisal2:arm64 >/dev/null 2>&1) ||
    { echo "aarch64: apt-get download libisal-dev:arm64 libisal2:arm64 failed (scripts/setup.sh adds the arm64 architecture)"; exit 1; }
  for deb in "$isal"/debs/*.deb; do dpkg -x "$deb" "$isal"; done
fi
cmake -S "$source_dir" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_PYTHON=OFF -DISAL_INCLUDE_DIR="$isal/usr/include" \
  -DISAL_LIBRARY="$isal/usr/lib/aarch64-linux-gnu/libisal.so" >/dev/null
cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1 || { tail -30 "$build/build.log"; exit 1; }

# A program that forks and starts a thread must end: it does not when the ARM C runtime is
# loaded from the cross compiler's folder (qemu-aarch64 -L /usr/aarch64-linux-gnu) in place
# of Debian's libc6:arm64 and libstdc++6:arm64.
probe=$build/thread_probe
printf '%s\n' '#include <thread>' '#include <unistd.h>' '#include <sys/wait.h>' \
  'int main() { std::thread t([] {}); t.join(); pid_t p = fork(); if (p == 0) _exit(3);' \
  '  int s = 0; waitpid(p, &s, 0); return WEXITSTATUS(s) == 3 ? 0 : 1; }' |
  aarch64-linux-gnu-g++ -x c++ - -o "$probe"
timeout 30 qemu-aarch64 "$probe" ||
  { echo "aarch64: under qemu-aarch64 a program that starts a thread and forks did not end (libstdc++6:arm64 missing?)"; exit 1; }

# Not run here: the install test and the benchmark's tiny run (they run the x86-64 tools of
# the install and of Python), and the address-space limit (ulimit -v), which bounds the
# emulator, not the program, so that the emulator cannot start at all.
echo "aarch64: not run under the emulator: install, bench_tiny (host tools), Bounds.OutOfMemoryIsAFailureThatLeavesTheOldOutputs (ulimit -v bounds the emulator)"
ctest --test-dir "$build" -j"$jobs" --timeout 600 --output-on-failure \
  -E '^(install|bench_tiny|Bounds\.OutOfMemoryIsAFailureThatLeavesTheOldOutputs)$' >"$build/ctest.log" 2>&1 ||
  { grep -v ' Passed ' "$build/ctest.log" | tail -60; exit 1; }
echo "aarch64: $(grep -E 'tests passed' "$build/ctest.log")"

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
# The example with what real assemblies hold: runs of N, soft-masked (lower-case) stretches,
# IUPAC codes, all at fixed places so that each record keeps its length.
awk '/^>/ { print; next }
     { s = $0; n = length(s); out = ""
       for (i = 1; i <= n; i += 1000) {
         piece = substr(s, i, 1000)
         if (length(piece) < 1000) { out = out piece; break }
         if (i % 7000 == 1) piece = substr(piece, 1, 300) "NNNNNNNNNNNNNNNNNNNNNNNNN" substr(piece, 326)
         if (i % 3000 == 1) piece = tolower(substr(piece, 1, 400)) substr(piece, 401)
         if (i % 11000 == 1) piece = substr(piece, 1, 600) "R" substr(piece, 602, 200) "y" substr(piece, 803)
         out = out piece
       }
       print out }' "$source_dir/examples/Example.fasta" >"$work/masked.fa"
gzip -c -n "$work/masked.fa" >"$work/masked.fa.gz"

compare() {  # name, options...: both programs' outputs, the same bytes
  local name=$1 program side out status
  shift
  for side in x86 arm; do
    program=$native
    [ $side = arm ] && program="$build/Tarvolin-emulated"
    out=$work/$name.$side
    # The outputs' names are the same on both sides, since the profile names the index.
    mkdir -p "$out"
    status=0
    (cd "$out" && "$program" -index x.idx -o "x.$name" "$@" >stdout 2>stderr) || status=$?
    echo $status >"$out/status"
  done
  diff -r "$work/$name.x86" "$work/$name.arm" >/dev/null ||
    { echo "aarch64: $name: the ARM program's outputs differ from the x86-64 program's:"; diff -r "$work/$name.x86" "$work/$name.arm" | head -5; exit 1; }
}
example=$source_dir/examples/Example.fasta
compare k4.tvl -i "$example" -k 4
compare fields.tsv -i "$example" -k 2,4-6 -layout table -columns gc,n,kmers
compare clr.tvl -i "$example" -k 5 -strand forward -values clr
compare skip.tsv -i "$work/masked.fa" -k 4 -window 5000 -step 2500 -skip n -layout table -columns length,gc,n
compare lower.tvl -i "$work/masked.fa" -k 3 -values freq -skip lower -max-n 0.01
compare threads.tvl.gz -i "$work/masked.fa.gz" -k 6 -window 20000 -t 4
compare part.tvl.zst -i "$work/masked.fa" -k 2 -part 2/3 -t 2
compare errors.tvl -i "$work/masked.fa" -k 7
echo "aarch64: the ARM program's outputs are the x86-64 program's, byte for byte (8 runs)"
