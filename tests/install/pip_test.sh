#!/usr/bin/env bash
# pip install . from this repository with Debian's pip and no registry, into a scratch venv
# (--system-site-packages, for Debian's numpy) and with --user (a scratch HOME): the package
# imports and the tarvolin command runs, outside the repository and without PYTHONPATH.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
example="$source_dir/examples/Example.fasta"
expected=$("$source_dir/build/Tarvolin" -i "$example" -k 3 -o - -index /dev/null)
unset PYTHONPATH

check() {  # python, tarvolin command
  (cd "$scratch" && "$1" -c 'import sys, tarvolin; p = tarvolin.profile(sys.argv[1], 3); assert len(p.names) == 183, p' "$example")
  [ "$(cd "$scratch" && "$2" profile -i "$example" -k 3 -o - -index /dev/null)" = "$expected" ]
  (cd "$scratch" && "$2" --help | grep -q "tarvolin plot")
}

/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/pip" install -q --no-build-isolation --no-index "$source_dir"
check "$scratch/venv/bin/python" "$scratch/venv/bin/tarvolin"
# The licence goes with the package: named in its metadata, the file beside it.
"$scratch/venv/bin/python" -c '
import importlib.metadata, sys
dist = importlib.metadata.distribution("tarvolin")
assert dist.metadata["License"] == "MIT", dist.metadata["License"]
licence = [f for f in dist.files if f.name == "LICENSE"]
assert licence and licence[0].read_text() == open(sys.argv[1]).read(), licence
' "$source_dir/LICENSE"
echo "pip install . in a venv: fine"

# Debian marks its python3 as managed by apt: a --user install has to say it means it.
HOME="$scratch/home" /usr/bin/python3 -m pip install -q --user --break-system-packages --no-build-isolation --no-warn-script-location \
  --no-index "$source_dir"
HOME="$scratch/home" check /usr/bin/python3 "$scratch/home/.local/bin/tarvolin"
echo "pip install --user .: fine"
