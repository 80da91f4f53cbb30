#!/usr/bin/env bash
# Builds Tarvolin and profiles the bundled example, as the usage text's example does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cd examples
../build/Tarvolin -index Example.index.txt -i Example.fasta -o Example.Average.tvl -k 5 -w 1000
echo "examples/Example.index.txt: $(wc -l < Example.index.txt) k-mers"
echo "examples/Example.Average.tvl: $(wc -l < Example.Average.tvl) profiles"
# head reads the file itself: nothing upstream of it can die of SIGPIPE under pipefail.
head -n 3 Example.Average.tvl | cut -f1-6
