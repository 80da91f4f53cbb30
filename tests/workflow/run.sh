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

# check NAME INPUT OPTION... : the workflow's files equal a single run's
check() {
  local name=$1 input=$2
  shift 2
  "$tarvolin" -index "$work/$name.single.idx" -i "$input" -o "$work/$name.single.tvl" -k 4 "$@" 2>/dev/null
  cmp "$work/$name.single.tvl" "$work/$name/$name.k4.tvl"
  cmp "$work/$name.single.idx" "$work/$name/k4.index.txt"
  echo "ok: $name"
}

echo "== workflow, local executor"
config local "$root/examples/Example.fasta" 4 -window 500 -step 250 -layout table
(cd "$work" && "${snakemake[@]}" -s "$root/workflow/Snakefile" --configfile local.yaml --cores 2 -q >local.log 2>&1) ||
  { cat "$work/local.log"; exit 1; }
check local "$root/examples/Example.fasta" -window 500 -step 250 -layout table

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
