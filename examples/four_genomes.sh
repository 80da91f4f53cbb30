#!/usr/bin/env bash
# Makes examples/four-genomes.png: 5 kb windows of four genomes that differ in GC and
# taxonomy, taken by name from the real data (scripts/real-data.sh), profiled at k = 4 and
# drawn as a PCA scatter coloured by genome (examples/four-genomes.labels.tsv).
set -euo pipefail
cd "$(dirname "$0")/.."
real=$(scripts/real-data.sh)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zcat "$real" |
  awk -F'\t' 'NR == FNR { keep[$1] = 1; next }
              /^>/ { name = substr($0, 2); sub(/[ \t].*/, "", name); take = (name in keep) }
              take' examples/four-genomes.labels.tsv - > "$work/four.fa"
build/Tarvolin -index "$work/k4.idx" -i "$work/four.fa" -o "$work/four.k4.tsv" -k 4 -format fasta -window 5000 \
  -layout table
PYTHONPATH=build/python /usr/bin/python3 -m tarvolin plot "$work/four.k4.tsv" -o examples/four-genomes.png \
  --labels examples/four-genomes.labels.tsv --title "Tetranucleotide composition of 5 kb windows"
