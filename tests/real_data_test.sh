#!/usr/bin/env bash
# The real genomes (scripts/real-data.sh: soft-masking, N runs, IUPAC codes, a name given
# twice): every way of reading them gives one profile, byte for byte: the plain file and
# its gzip, a pipe, -format auto, one thread or several, and the parts of -part joined;
# with bgzip (Debian's tabix), each part of the file bgzip -i writes is the plain file's.
# Skipped, with a line saying why, when the data cannot be had.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
tarvolin=${1:-$source_dir/build/Tarvolin}
if ! real=$("$source_dir/scripts/real-data.sh"); then
  echo "real-data test skipped: the real data could not be had (see the line above)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gzip -dc "$real" > "$work/real.fa"
run() {  # name, options...: the profile, the index and standard error, kept under name
  local name=$1
  shift
  "$tarvolin" -index "$work/$name.idx" -o "$work/$name.tvl" -k 4 "$@" 2>"$work/$name.err"
}
same() {  # the reference's outputs and name's are the same bytes
  for ext in tvl idx err; do
    cmp -s "$work/$1.$ext" "$work/$2.$ext" || { echo "real data: $2 differs from $1 ($ext)"; exit 1; }
  done
}
run whole -i "$work/real.fa" -format fasta -window 20000 -step 10000 -layout table
for t in 2 4; do
  run "t$t" -i "$work/real.fa" -format fasta -window 20000 -step 10000 -layout table -t "$t"
  same whole "t$t"
done
run gz -i "$real" -format fasta -window 20000 -step 10000 -layout table -t 2
same whole gz
gzip -dc "$real" | run pipe -i - -format auto -window 20000 -step 10000 -layout table -t 3
same whole pipe
grep -q "name of an earlier record" "$work/whole.err" || { echo "real data: no name given twice was found"; exit 1; }
: > "$work/joined.tvl"
for i in 1 2 3; do
  "$tarvolin" -index /dev/null -o "$work/part$i.tvl" -k 4 -i "$work/real.fa" -format fasta -skip n -part "$i/3" 2>/dev/null
  cat "$work/part$i.tvl" >> "$work/joined.tvl"
done
"$tarvolin" -index /dev/null -o "$work/skip.tvl" -k 4 -i "$work/real.fa" -format fasta -skip n 2>/dev/null
cmp -s "$work/skip.tvl" "$work/joined.tvl" || { echo "real data: the parts joined differ from the whole"; exit 1; }
if command -v bgzip > /dev/null; then
  bgzip -c -i -I "$work/real.fa.gz.gzi" "$work/real.fa" > "$work/real.fa.gz"
  for t in 1 2; do
    for i in 1 2 3; do
      "$tarvolin" -index /dev/null -o "$work/bgzf$i.tvl" -k 4 -i "$work/real.fa.gz" -format fasta -skip n -part "$i/3" -t "$t" 2>/dev/null
      cmp -s "$work/part$i.tvl" "$work/bgzf$i.tvl" || { echo "real data: part $i/3 of the bgzip file differs (-t $t)"; exit 1; }
    done
  done
fi
echo "real data: one profile for every way of reading it ($(wc -l < "$work/whole.tvl") rows)"
