#!/usr/bin/env bash
# The Snakemake workflow against a single run, byte for byte: first with the local
# executor, then on a one-node Slurm cluster started here (munge, slurmctld, slurmd) and
# stopped at the end whatever the result. Needs root for the cluster's daemons.
#   tests/workflow/run.sh [path/to/Tarvolin]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tarvolin=$(realpath "${1:-$root/build/Tarvolin}")
work=$(mktemp -d /tmp/tarvolin-workflow.XXXXXX)
export USER=${USER:-$(id -un)}  # Snakemake's Slurm support reads it
snakemake=(/usr/bin/python3 -m snakemake)

# A small FASTA of three records: more shards than records leaves parts empty.
printf '>a first\nACGTACGTTTGACCA\nACGT\n>b\nGGGGCCCCAATT\n>c\nACGTNNNNACGTAC\n' > "$work/three.fa"

# config NAME INPUT SHARDS OPTION... : a workflow config in $work/NAME.yaml
config() {
  local name=$1 input=$2 shards=$3
  shift 3
  local options=""
  for o in "$@"; do options+="\"$o\", "; done
  cat > "$work/$name.yaml" <<YAML
inputs:
  $name: $input
k: 4
options: [${options%, }]
shards: $shards
outdir: $work/$name
tarvolin: $tarvolin
YAML
}

# check NAME INPUT OPTION... : the workflow's files equal a single run's (a table's profile
# ends in .tsv); OUTDIR (default $work/NAME) holds them
check() {
  local name=$1 input=$2
  shift 2
  local ext=tvl outdir=${OUTDIR:-$work/$name}
  [[ " $* " == *" -layout table "* ]] && ext=tsv
  "$tarvolin" -index "$work/$name.single.idx" -i "$input" -o "$work/$name.single.tvl" -k 4 "$@" 2>/dev/null
  cmp "$work/$name.single.tvl" "$outdir/$name.k4.$ext"
  cmp "$work/$name.single.idx" "$outdir/k4.index.txt"
  echo "ok: $name"
}

# Runs the workflow on this machine with NAME.yaml, its log in NAME.log; shows the log and
# stops the test when it fails.
run_local() {
  (cd "$work" && "${snakemake[@]}" -s "$root/workflow/Snakefile" --configfile "$1.yaml" --cores 2 -q >"$1.log" 2>&1) ||
    { cat "$work/$1.log"; exit 1; }
}

echo "== workflow, local executor"
config local "$root/examples/Example.fasta" 4 -window 500 -step 250 -layout table
run_local local
check local "$root/examples/Example.fasta" -window 500 -step 250 -layout table

# A config of one's own replaces the bundled example; each input has its own form and
# options; every part's warnings are said once, with the input's name.
printf '@r1\nACGTACGT\n+\nIIIIIIII\n@r2\nGGGGCCCCAA\n+\nIIIIIIIIII\n@r3\nACGTNACGTA\n+\nIIIIIIIIII\n' > "$work/reads.fq"
cat > "$work/own.yaml" <<YAML
inputs:
  contigs: three.fa
  reads: {path: reads.fq, options: ["-min-length", "9"]}
  windows: {path: three.fa, format: fasta, options: ["-window", "6", "-layout", "table"]}
k: 4
shards: 3
outdir: own
tarvolin: $tarvolin
YAML
run_local own
[ "$(ls "$work/own" | grep -c '^example')" -eq 0 ] || { echo "FAILED: the bundled example was profiled too"; exit 1; }
OUTDIR=$work/own check contigs "$work/three.fa" -format auto
OUTDIR=$work/own check reads "$work/reads.fq" -format auto -min-length 9
OUTDIR=$work/own check windows "$work/three.fa" -format fasta -window 6 -layout table
[ "$(grep -c '^Tarvolin: reads: warning: .* outside ACGTacgt' "$work/own.log")" -eq 1 ] ||
  { echo "FAILED: the reads' warning was not said once with its name"; cat "$work/own.log"; exit 1; }

# Several k in one pass: the table is asked for when not given, files carry k as given.
cat > "$work/several.yaml" <<YAML
inputs:
  several: three.fa
k: [3, 2]
shards: 2
outdir: several
tarvolin: $tarvolin
YAML
run_local several
"$tarvolin" -index "$work/several.single.idx" -i "$work/three.fa" -o "$work/several.single.tsv" -k 2,3 -layout table \
  -format auto 2>/dev/null
cmp "$work/several.single.tsv" "$work/several/several.k2,3.tsv"
cmp "$work/several.single.idx" "$work/several/k2,3.index.txt"
echo "ok: several k"

# A part that fails fails the workflow, and says why with its input's name: here a gzip
# file cut short, which every part reads to its end.
gzip -c "$root/examples/Example.fasta" > "$work/whole.fa.gz"
head -c 20000 "$work/whole.fa.gz" > "$work/cut.fa.gz"
cat > "$work/failing.yaml" <<YAML
inputs:
  wrong: cut.fa.gz
k: 4
shards: 2
outdir: failing
tarvolin: $tarvolin
YAML
if (cd "$work" && "${snakemake[@]}" -s "$root/workflow/Snakefile" --configfile failing.yaml --cores 2 -q >failing.log 2>&1); then
  echo "FAILED: a failing part let the workflow succeed"; cat "$work/failing.log"; exit 1
fi
grep -q "^Tarvolin: wrong: cannot read" "$work/failing.log" || { cat "$work/failing.log"; exit 1; }
echo "ok: own config, per-input options, warnings, a failing part"

# The program by name: "tarvolin: Tarvolin" is looked up on PATH, as is Tarvolin when the
# config names none.
mkdir -p "$work/bin"
ln -s "$tarvolin" "$work/bin/Tarvolin"
for how in bare unnamed; do
  printf 'inputs:\n  %s: three.fa\nk: 4\nshards: 2\noutdir: %s\n' "$how" "$how" > "$work/$how.yaml"
  [ "$how" = unnamed ] || echo "tarvolin: Tarvolin" >> "$work/$how.yaml"
  PATH="$work/bin:$PATH" run_local "$how"
  OUTDIR=$work/$how check "$how" "$work/three.fa" -format auto
done

# refused NAME LINE: the workflow with NAME.yaml stops before any job, with LINE alone on
# its standard error (no traceback), and makes no output folder.
refused() {
  if (cd "$work" && "${snakemake[@]}" -s "$root/workflow/Snakefile" --configfile "$1.yaml" --cores 2 -q >"$1.log" 2>&1); then
    echo "FAILED: the config $1 was not refused"; cat "$work/$1.log"; exit 1
  fi
  printf '%s\n' "$2" | cmp - "$work/$1.log" || { echo "FAILED: $1 said:"; cat "$work/$1.log"; exit 1; }
  [ ! -e "$work/$1" ] || { echo "FAILED: the refused config $1 made its folder"; exit 1; }
  echo "ok: refused: $1"
}
printf 'inputs:\n  a: three.fa\nk: 4\nshard: 2\noutdir: unknown\ntarvolin: %s\n' "$tarvolin" > "$work/unknown.yaml"
refused unknown "Tarvolin: workflow: the config has the unknown key 'shard'; it takes 'inputs', 'samples', \
'inputs_glob', 'k', 'options', 'shards', 'batch', 'batch_max_bytes', 'outdir' and 'tarvolin'"
printf 'inputs:\n  a: three.fa\n  b: missing.fa\nk: 4\nshards: 2\noutdir: missing\ntarvolin: %s\n' "$tarvolin" > "$work/missing.yaml"
refused missing "Tarvolin: workflow: input 'b': no file '$work/missing.fa'"
printf 'inputs:\n  a: three.fa\nk: 4\nshards: 2\noutdir: absent\ntarvolin: Tarvolin-absent\n' > "$work/absent.yaml"
refused absent "Tarvolin: workflow: no program 'Tarvolin-absent' on PATH: install Tarvolin, or name it by its path \
(tarvolin: in the config)"
printf 'inputs:\n  a: three.fa\nk: 4\nshards: 2\ntarvolin: %s\n' "$tarvolin" > "$work/lacking.yaml"
refused lacking "Tarvolin: workflow: the config lacks 'outdir' ('inputs', 'k', 'shards' and 'outdir' are needed)"

source "$root/tests/workflow/collection.sh"

echo "== workflow, one-node Slurm cluster"
if [ "$(id -u)" -ne 0 ] || ! command -v slurmctld >/dev/null; then
  echo "FAILED: the Slurm test needs root and slurm-wlm (scripts/setup.sh installs it)"
  exit 1
fi
node=$(hostname -s)
memory=$(awk '/MemTotal/ {print int($2 / 1024 / 2)}' /proc/meminfo)
mkdir -p "$work/slurm/state" "$work/slurm/spool" /run/munge
cat > "$work/slurm/slurm.conf" <<CONF
ClusterName=tarvolin-test
SlurmctldHost=$node
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
SlurmctldLogFile=$work/slurm/slurmctld.log
SlurmdLogFile=$work/slurm/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
NodeName=$node CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=debug Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm/slurm.conf

stop_cluster() {
  for pidfile in "$work/slurm/slurmd.pid" "$work/slurm/slurmctld.pid" "$work/slurm/munged.pid"; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  sleep 1
  rm -rf "$work"
}
trap stop_cluster EXIT

chown munge:munge /run/munge
[ -f /etc/munge/munge.key ] || { mungekey --create 2>/dev/null || /usr/sbin/create-munge-key -f; }
/usr/sbin/munged --force --pid-file="$work/slurm/munged.pid" --log-file="$work/slurm/munged.log"
slurmctld -f "$SLURM_CONF" -i
slurmd -f "$SLURM_CONF"
for _ in $(seq 1 60); do
  sinfo -h -o %T 2>/dev/null | grep -qx idle && break
  sleep 0.5
done
sinfo -h -o "%P %D %T"
sinfo -h -o %T | grep -qx idle || { echo "FAILED: the cluster did not start"; cat "$work/slurm/"*.log; exit 1; }

run_on_slurm() {
  local name=$1
  (cd "$work" && "${snakemake[@]}" -s "$root/workflow/Snakefile" --configfile "$name.yaml" \
     --profile "$root/workflow/slurm" -q >"$name.log" 2>&1) || { cat "$work/$name.log"; exit 1; }
}
config example "$root/examples/Example.fasta" 3
run_on_slurm example
check example "$root/examples/Example.fasta"
config three "$work/three.fa" 5 -format fasta -layout table
run_on_slurm three
check three "$work/three.fa" -format fasta -layout table
# The batches and the join run as jobs of their own there too.
collection_config slurm-collection
run_on_slurm slurm-collection
collection_check slurm-collection
