#!/usr/bin/env bash
# The real genomes the project profiles (examples, benchmark, tests): 36 bacterial, fungal,
# protist and vertebrate sequences shipped as example data in Debian bookworm packages,
# fetched with apt-get download (pinned versions, checked by sha256), unpacked with dpkg -x
# (nothing is installed) and joined, as they are, into one ordinary FASTA file:
#
#   scripts/real-data.sh        prints the path of real.fa.gz (75 MB; 224 MB of FASTA)
#
# in $TARVOLIN_DATA (default ~/.cache/tarvolin-data), made once. When it cannot be had (no
# network, no apt), it says why on standard error and exits with 2: callers skip.
set -euo pipefail
cache=${TARVOLIN_DATA:-$HOME/.cache/tarvolin-data}
out="$cache/real.fa.gz"
if [ -f "$out" ]; then
  echo "$out"
  exit 0
fi
cannot() {
  echo "Tarvolin: the real data could not be had: $*" >&2
  exit 2
}
command -v apt-get >/dev/null && command -v dpkg >/dev/null || cannot "apt-get and dpkg are needed (Debian)"

# package=version  sha256 of its .deb
debs="
ragout-examples=2.3-4                cbe6d0dd8b0e36ef2c93c9b9655955f42019dcd9e9b77388ee58ee54d50bd140
kleborate-examples=2.3.1-2           6039a0ee139e0b5f8a288f2bba298326419dc856c166e53e27da319c2d9ce29f
tnseq-transit=3.2.7-1                02ebafe4a324a122a86845a8d666066f6625bf26599f43e2a1614798bc088410
maffilter-examples=1.3.1+dfsg-4      16a25c6cdbe6b89bb6520bb6f192e75abf348602f98b5481f37d8a13d56ee8cc
smalt-examples=0.7.6-12              ffb01b7ff91cd29bd45c980cdeea90d986146dd2e907fd9e365d3a8fa75b0751
augustus-doc=3.5.0+dfsg-2            8427ef32b4f345dc336066215390572f242c79818bcb6a709df87b4be43fc71b
vt-examples=0.57721+ds-3             277c0ef50f4cda40f2dd837f90b6d837155ecd5b8889797683fe63375b017b56
"
mkdir -p "$cache/debs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
while read -r pinned sum; do
  [ -n "$pinned" ] || continue
  name=${pinned%%=*}
  deb=$(ls "$cache/debs/${name}"_*.deb 2>/dev/null | head -1 || true)
  if [ -z "$deb" ] || ! echo "$sum  $deb" | sha256sum -c --status; then
    rm -f "$cache/debs/${name}"_*.deb
    # apt-get download writes into the current folder; a missing package list is fetched once.
    if ! (cd "$cache/debs" && apt-get download -q "$pinned" >/dev/null 2>&1); then
      [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1 || true
      (cd "$cache/debs" && apt-get download -q "$pinned" >/dev/null 2>&1) || cannot "apt-get download $pinned failed"
    fi
    deb=$(ls "$cache/debs/${name}"_*.deb | head -1)
    echo "$sum  $deb" | sha256sum -c --status || cannot "$deb does not have the pinned sha256"
  fi
  dpkg -x "$deb" "$work/x"
done <<<"$debs"

r="$work/x/usr/share/doc/ragout/examples"
k="$work/x/usr/share/doc/kleborate/examples/data"
a="$work/x/usr/share/doc/augustus/tutorial-cgp/data/genomes"
sources=(
  "$r/E.Coli/references/MG1655-K12.fasta.gz" "$r/E.Coli/references/DH1.fasta.gz" "$r/E.Coli/mg1655_contigs.fasta.gz"
  "$r/H.Pylori/references/ELS37.fasta.gz" "$r/H.Pylori/references/G27.fasta.gz"
  "$r/H.Pylori/references/Gambia94_24.fasta.gz" "$r/H.Pylori/references/Puno120.fasta.gz"
  "$r/H.Pylori/references/SJM180.fasta.gz"
  "$r/S.Aureus/references/COL.fasta.gz" "$r/S.Aureus/references/JKD6008.fasta.gz"
  "$r/S.Aureus/references/N315.fasta.gz" "$r/S.Aureus/references/RF122.fasta.gz"
  "$r/S.Aureus/references/USA300_FPR3757.fasta.gz" "$r/S.Aureus/usa300_contigs.fasta.gz"
  "$r/V.Cholerae/references/H1.fasta.gz" "$r/V.Cholerae/references/O1_Inaba.fasta.gz"
  "$r/V.Cholerae/references/O1_biovar.fasta.gz" "$r/V.Cholerae/references/O395.fasta.gz"
  "$r/V.Cholerae/h1_contigs.fasta.gz"
  "$k/Klebs_HS11286.fna.xz" "$k/Klebs_Kp1084.fna.xz" "$k/MGH78578.fna.xz" "$k/NTUH-K2044.fna.xz"
  "$work/x/usr/lib/python3/dist-packages/pytransit/genomes/H37Rv.fna"
  "$work/x/usr/share/doc/maffilter/examples/Umaydis/Umaydis.fasta.gz"
  "$work/x/usr/share/doc/smalt/test/data/genome_1.fa.gz" "$work/x/usr/share/doc/smalt/test/data/cigar_ref.fa.gz"
  "$a/bosTau8.fa" "$a/canFam3.fa" "$a/galGal4.fa" "$a/hg38.fa" "$a/mm10.fa" "$a/monDom5.fa" "$a/rheMac3.fa"
  "$a/rn6.fa"
  "$work/x/usr/share/doc/vt/examples/ref/20.fa.gz"
)
for f in "${sources[@]}"; do
  case $f in
    *.gz) gzip -dc "$f" ;;
    *.xz) xz -dc "$f" ;;
    *) cat "$f" ;;
  esac
done | gzip -1 -n >"$work/real.fa.gz"
mv "$work/real.fa.gz" "$out"
echo "$out"
