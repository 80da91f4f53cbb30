#!/usr/bin/env bash
# Installs what the build needs (only what is missing, from Debian's packages),
# then configures and builds Tarvolin and its tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its runtime give the test command its fuzzing run; Snakemake, munge and Slurm
# its workflow tests; pybind11, numpy, matplotlib, pandas and pytest (for /usr/bin/python3)
# the Python module and its tests; isal (igzip) and tabix (bgzip) the benchmark's rows of
# compressed input; zstd, xz-utils and bzip2 the programs the tests make compressed files with,
# strace the faults they inject into renames and syncs, jellyfish the k-mer counts that
# -last-kmer count is checked against, and Dask's distributed the README's recipe's test.
packages=(g++ cmake make libgtest-dev libisal-dev libdeflate-dev libzstd-dev liblzma-dev libbz2-dev zlib1g-dev
          clang libclang-rt-14-dev help2man
          snakemake munge slurm-wlm
          python3-dev python3-pybind11 pybind11-dev python3-numpy python3-matplotlib python3-pandas python3-pytest
          python3-distributed python3-pip python3-setuptools python3-wheel python3-venv isal tabix zstd xz-utils bzip2 strace jellyfish
          debhelper dh-python dpkg-dev fakeroot)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# The test command's aarch64 stage: Debian's cross compiler and emulator, and the arm64
# builds of the libraries beside the amd64 ones (multiarch); ISA-L's cannot be installed so
# (its arm64 package replaces the amd64 one), and tests/aarch64_test.sh unpacks it into
# build-aarch64/ instead. The programs run under the emulator with Debian's arm64 C library
# and C++ runtime. Without them the stage is skipped; nothing else needs them.
cross=(g++-aarch64-linux-gnu qemu-user zlib1g-dev:arm64 libzstd-dev:arm64 liblzma-dev:arm64 libbz2-dev:arm64
       libdeflate-dev:arm64 libgtest-dev:arm64 libstdc++6:arm64)
missing=()
for p in "${cross[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing for the aarch64 tests: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  if ! { dpkg --print-foreign-architectures | grep -qx arm64 || "${sudo_cmd[@]}" dpkg --add-architecture arm64; } ||
     ! "${sudo_cmd[@]}" apt-get update -qq ||
     ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"; then
    echo "Tarvolin: warning: the aarch64 cross-build packages could not be installed; the aarch64 tests will be skipped"
  fi
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
