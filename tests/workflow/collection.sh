# shellcheck shell=bash disable=SC2154  # run.sh, which sources this, sets work, root, tarvolin, snakemake
# Collections: the workflow's batches (Tarvolin -input-list) and shards joined into one table
# of the collection, against single runs; the configs it refuses. Sourced by run.sh, whose
# $work, $tarvolin, $root, run_local and refused it uses; collection_config, collection_expected
# and collection_check serve its Slurm part too.

# sequences SEED RECORDS [fastq]: random records (ACGT and a few N) of 30 to 229 bases, named
# contig_1... in every file, as assemblies' contigs are
sequences() {
  awk -v seed="$1" -v n="$2" -v fastq="${3:-}" 'BEGIN {
    srand(seed)
    for (r = 1; r <= n; r++) {
      s = ""
      for (i = 30 + int(rand() * 200); i > 0; i--) s = s substr("ACGTACGTACGTACGTN", 1 + int(rand() * 17), 1)
      if (fastq) { q = s; gsub(/./, "I", q); printf "@contig_%d\n%s\n+\n%s\n", r, s, q }
      else printf ">contig_%d\n%s\n", r, s
    }
  }'
}

# 60 small inputs named s01 to s60 by the glob's rule: FASTA, every fifth gzip, every seventh
# FASTQ (s35 is both), s13 empty (a sample without a row).
mkdir -p "$work/many"
for i in $(seq -w 1 60); do
  if [ "$i" = 13 ]; then : > "$work/many/s$i.fa"
  elif [ $((10#$i % 7)) = 0 ]; then sequences "$i" 3 fastq > "$work/many/s$i.fq"
  else sequences "$i" 3 > "$work/many/s$i.fa"; fi
  [ $((10#$i % 5)) = 0 ] && gzip "$work/many/s$i".f?
done

# planned NAME RULE: how many jobs of RULE (total: all of them) Snakemake's dry run of NAME.yaml plans
planned() {
  (cd "$work" && "${snakemake[@]}" -s "$root/workflow/Snakefile" --configfile "$1.yaml" -n -q 2>&1) |
    awk -v rule="$2" '$1 == rule { n = $2 } END { print n + 0 }'
}

echo "== workflow, collections"
cat > "$work/sixty.yaml" <<YAML
inputs_glob: "many/*"
k: 4
shards: 2
batch: 20
outdir: sixty
tarvolin: $tarvolin
YAML
[ "$(planned sixty batch)" = 3 ] && [ "$(planned sixty total)" -le 12 ] ||
  { echo "FAILED: 60 inputs in batches of 20 are not 3 batches in at most 12 jobs:"; planned sixty total; exit 1; }
run_local sixty
# One run over the same list, its file field made the glob's name (the path's file name less
# its suffixes) and its header's 'file' 'sample'.
(cd "$work/many" && LC_ALL=C ls -1 | sed "s|^|$work/many/|") > "$work/sixty.list"
"$tarvolin" -index "$work/sixty.single.idx" -input-list "$work/sixty.list" -o "$work/sixty.single.tsv" -k 4 \
  -format auto -layout table -columns file,length 2>/dev/null
awk 'BEGIN { FS = OFS = "\t" } NR == 1 { $2 = "sample" } NR > 1 { sub(/.*\//, "", $2); sub(/\..*/, "", $2) } 1' \
  "$work/sixty.single.tsv" | cmp - "$work/sixty/collection.k4.tsv"
cmp "$work/sixty.single.idx" "$work/sixty/k4.index.txt"
[ ! -e "$work/sixty/batches" ] && [ ! -e "$work/sixty/s01.k4.tvl" ] ||
  { echo "FAILED: the batches' tables were kept, or inputs profiled on their own"; ls "$work/sixty"; exit 1; }
echo "ok: 60 inputs by a glob in 3 batches, one table equal to one run over the list"

# A collection of every source: inputs, a sheet (paths relative to its folder, a form and
# options of its own, one file under two names, an empty input) and a glob of two patterns,
# in batches of 3 by options (interleaved in the sheet), and one input above batch_max_bytes
# profiled in 3 shards. The common -columns gets the sample's field first.
mkdir -p "$work/sheets" "$work/extra"
sequences 90 60 > "$work/big.fa"
sequences 91 2 | gzip > "$work/extra/x1.fna.gz"
sequences 92 2 > "$work/extra/X2.FASTA"
printf 'name\tpath\tformat\toptions\n' > "$work/sheets/mixed.tsv"
printf '%s\t%s\t%s\t%s\n' alpha ../many/s02.fa "" "" beta ../many/s35.fq.gz fastq "-min-length 150" \
  gamma ../many/s03.fa "" "-min-length '150'" delta ../big.fa "" "" again ../many/s02.fa "" "" \
  epsilon ../many/s13.fa "" "" zeta ../many/s04.fa fasta "" >> "$work/sheets/mixed.tsv"
printf '\n' >> "$work/sheets/mixed.tsv"

# collection_config NAME: the mixed collection's config in $work/NAME.yaml
collection_config() {
  cat > "$work/$1.yaml" <<YAML
inputs:
  first: many/s01.fa
samples: sheets/mixed.tsv
inputs_glob: ["extra/*.fna.gz", "extra/*.FASTA"]
k: 4
options: ["-columns", "gc,length"]
shards: 3
batch: 3
batch_max_bytes: 5000
outdir: $1
tarvolin: $tarvolin
YAML
}

# collection_expected: the mixed collection as one run per input, in order, in
# $work/mixed.expected.tsv
collection_expected() {
  local name path format options first=1
  : > "$work/mixed.expected.tsv"
  { printf 'first\tmany/s01.fa\t\t\n'; tail -n +2 "$work/sheets/mixed.tsv" | sed 's|\.\./||' | tr -d "'";
    printf 'x1\textra/x1.fna.gz\t\t\nX2\textra/X2.FASTA\t\t\n'; } | tr '\t' '|' |
  while IFS='|' read -r name path format options; do
    [ -n "$name" ] || continue
    # shellcheck disable=SC2086  # the options are words
    "$tarvolin" -index /dev/null -i "$work/$path" -o "$work/one.tsv" -k 4 -columns file,gc,length -layout table \
      -format "${format:-auto}" $options 2>/dev/null
    awk -v name="$name" -v first=$first 'BEGIN { FS = OFS = "\t" } NR == 1 { $2 = "sample"; if (!first) next }
      NR > 1 { $2 = name } 1' "$work/one.tsv" >> "$work/mixed.expected.tsv"
    first=0
  done
}

# collection_check NAME: NAME's collection is the expected one, its index a single run's
collection_check() {
  cmp "$work/mixed.expected.tsv" "$work/$1/collection.k4.tsv"
  "$tarvolin" -index "$work/$1.idx" -i /dev/null -o /dev/null -k 4 2>/dev/null
  cmp "$work/$1.idx" "$work/$1/k4.index.txt"
  echo "ok: $1: inputs, a sheet and a glob, batches by options, a large input in shards"
}

collection_config mixed
collection_expected
# first, alpha | again (alpha's file again), epsilon, x1 | X2; beta; gamma; zeta: 6 batches
[ "$(planned mixed batch)" = 6 ] && [ "$(planned mixed part)" = 3 ] ||
  { echo "FAILED: not 6 batches and 3 parts"; planned mixed total; exit 1; }
run_local mixed
collection_check mixed

# A batch that fails fails the workflow, and says why with its first and last input's names.
mkdir -p "$work/failing-batch"
cp "$work/cut.fa.gz" "$work/failing-batch/a.fa.gz"
cp "$work/three.fa" "$work/failing-batch/b.fa"
printf 'inputs_glob: failing-batch/*\nk: 4\nshards: 2\nbatch: 5\noutdir: failed-batch\ntarvolin: %s\n' "$tarvolin" \
  > "$work/failed-batch.yaml"
if (cd "$work" && "${snakemake[@]}" -s "$root/workflow/Snakefile" --configfile failed-batch.yaml --cores 2 -q \
      >failed-batch.log 2>&1); then
  echo "FAILED: a failing batch let the workflow succeed"; cat "$work/failed-batch.log"; exit 1
fi
grep -q "^Tarvolin: batch 1 (a to b): cannot read '$work/failing-batch/a.fa.gz'" "$work/failed-batch.log" ||
  { cat "$work/failed-batch.log"; exit 1; }
echo "ok: a failing batch"

# The refusals: each case's config is its lines with k, shards, outdir and tarvolin added.
printf 'name\tfile\nb\tthree.fa\n' > "$work/sheets/nopath.tsv"
printf 'b\t../three.fa\n' > "$work/sheets/noheader.tsv"
mkdir -p "$work/same" && touch "$work/same/a.fa" "$work/same/a.fq.gz"
printf 'name\tpath\tcolour\nb\tthree.fa\tred\n' > "$work/sheets/colour.tsv"
printf 'name\tpath\nb\t../three.fa\nc\t../three.fa\nb\t../reads.fq\n' > "$work/sheets/twice.tsv"
printf 'name\tpath\nb\t../three.fa\nc\t../absent.fa\n' > "$work/sheets/absent.tsv"
printf 'name\tpath\nb\t../three.fa\t-min-length 9\n' > "$work/sheets/fields.tsv"
printf 'name\tpath\toptions\nb\t../three.fa\t-columns gc\n' > "$work/sheets/columns.tsv"
printf 'name\tpath\n' > "$work/sheets/empty.tsv"
while IFS='|' read -r case lines line; do
  printf "${lines}\\nk: 4\\nshards: 2\\noutdir: %s\\ntarvolin: %s\\n" "$case" "$tarvolin" > "$work/$case.yaml"
  refused "$case" "Tarvolin: workflow: ${line//@W@/$work}"
done <<'TABLE'
no-input|options: []|the config lacks 'inputs' ('inputs', 'k', 'shards' and 'outdir' are needed; or samples or inputs_glob in place of inputs)
no-path-column|samples: sheets/nopath.tsv|the sheet '@W@/sheets/nopath.tsv' has no 'path' column: its first line names the columns, tab-separated: name, path, and format and options if wanted
no-header|samples: sheets/noheader.tsv|the sheet '@W@/sheets/noheader.tsv' has no 'name' column: its first line names the columns, tab-separated: name, path, and format and options if wanted
fields|samples: sheets/fields.tsv|the sheet '@W@/sheets/fields.tsv', line 2: 3 fields where its header has 2
unknown-column|samples: sheets/colour.tsv|the sheet '@W@/sheets/colour.tsv' has the unknown column 'colour'; it takes 'name', 'path', 'format' and 'options'
sheet-twice|samples: sheets/twice.tsv|the sheet '@W@/sheets/twice.tsv' names 'b' twice (lines 2 and 4)
sheet-missing|samples: sheets/absent.tsv|input 'c': no file '@W@/absent.fa'
sheet-empty|samples: sheets/empty.tsv|the sheet '@W@/sheets/empty.tsv' names no input
no-sheet|samples: sheets/none.tsv|samples: cannot read the sheet '@W@/sheets/none.tsv': No such file or directory
inputs-and-sheet|inputs: {b: three.fa}\nsamples: sheets/absent.tsv|'b' is named twice: by inputs and by line 2 of the sheet '@W@/sheets/absent.tsv'
glob-none|inputs_glob: "many/*.fasta"|inputs_glob 'many/*.fasta' matches no file
glob-one-name|inputs_glob: ["three.fa", "failing-batch/*"]\ninputs: {b: reads.fq}|'b' is named twice: by inputs and by inputs_glob ('@W@/failing-batch/b.fa')
glob-same-name|inputs_glob: "same/*"|inputs_glob: '@W@/same/a.fa' and '@W@/same/a.fq.gz' both make the name 'a'
batch-zero|inputs_glob: "*.fa"\nbatch: 0|batch takes a whole number, 1 or more, not 0
batch-text|inputs_glob: "*.fa"\nbatch: twenty|batch takes a whole number, 1 or more, not 'twenty'
bytes-alone|inputs_glob: "*.fa"\nbatch_max_bytes: 1000|batch_max_bytes is the size above which batch leaves an input to shards: it needs batch
bytes-half|inputs_glob: "*.fa"\nbatch: 2\nbatch_max_bytes: 0.5|batch_max_bytes takes a whole number of bytes, 1 or more, not 0.5
batch-tvl|inputs_glob: "*.fa"\nbatch: 2\noptions: ["-layout", "tvl"]|batch makes one table of the collection: -layout tvl is not taken
batch-file|inputs_glob: "*.fa"\nbatch: 2\noptions: ["-columns", "gc,file"]|batch names each row's sample in the column after the name: -columns takes no 'file'
own-columns|samples: sheets/columns.tsv\nbatch: 2|input 'b': with batch, its own options cannot change the table's columns ('-columns'): the collection is one table
TABLE
