#!/usr/bin/env bash
# cmake --install into a scratch prefix: the installed program profiles the example as the
# built one does, its man page names every option of --help, and the installed Python
# package imports and runs without the build folder.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

installed="$scratch/prefix/bin/Tarvolin"
"$installed" -i "$source_dir/examples/Example.fasta" -k 5 -o "$scratch/a.tvl" -index "$scratch/a.idx"
"$build/Tarvolin" -i "$source_dir/examples/Example.fasta" -k 5 -o "$scratch/b.tvl" -index "$scratch/b.idx"
cmp "$scratch/a.tvl" "$scratch/b.tvl"
cmp "$scratch/a.idx" "$scratch/b.idx"

cmp "$source_dir/LICENSE" "$scratch/prefix/share/doc/Tarvolin/LICENSE"

man_page="$scratch/prefix/share/man/man1/Tarvolin.1"
if [ -f "$build/Tarvolin.1" ]; then
  text=$(man -l "$man_page" 2>/dev/null | col -b 2>/dev/null || cat "$man_page")
  text=${text//\\/}
  for option in $("$installed" --help | grep -oE '^  -[a-z-]+' | tr -d ' '); do
    grep -qe "$option" <<<"$text" || { echo "the man page lacks $option"; exit 1; }
  done
  grep -q "Tarvolin 1" <<<"$text"
fi

python_dir=$(find "$scratch/prefix" -name dist-packages -type d | head -1)
if [ -n "$python_dir" ]; then
  (cd "$scratch" && PYTHONPATH="$python_dir" /usr/bin/python3 -c '
import sys, tarvolin
assert tarvolin.__file__.startswith(sys.argv[1]), tarvolin.__file__
p = tarvolin.profile(sys.argv[2], 5)
assert p.matrix.shape == (len(p.names), 512)
' "$python_dir" "$source_dir/examples/Example.fasta")
fi
echo "installed program, man page and Python package: fine"
