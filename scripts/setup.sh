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

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
