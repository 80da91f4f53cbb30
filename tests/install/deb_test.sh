#!/usr/bin/env bash
# dpkg-buildpackage -b -us -uc on a copy of the repository: tarvolin_*.deb (the program, its
# man page) and python3-tarvolin_*.deb (the module and /usr/bin/tarvolin); both are unpacked into a scratch root (dpkg -x, as
# nothing is installed) and run from there.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/src"
# The repository's files only (no build folders); the .deb files land beside the copy.
(cd "$source_dir" && git ls-files -z | xargs -0 cp --parents -t "$scratch/src")
(cd "$scratch/src" && dpkg-buildpackage -b -us -uc >"$scratch/build.log" 2>&1) || { tail -30 "$scratch/build.log"; exit 1; }
for package in tarvolin python3-tarvolin; do
  deb=$(ls "$scratch/${package}"_*.deb)
  dpkg -x "$deb" "$scratch/root"
done
root="$scratch/root"
example="$source_dir/examples/Example.fasta"
"$root/usr/bin/Tarvolin" -i "$example" -k 4 -o "$scratch/a.tvl" -index "$scratch/a.idx"
"$source_dir/build/Tarvolin" -i "$example" -k 4 -o "$scratch/b.tvl" -index "$scratch/b.idx"
cmp "$scratch/a.tvl" "$scratch/b.tvl"
cmp "$scratch/a.idx" "$scratch/b.idx"
zcat "$root/usr/share/man/man1/Tarvolin.1.gz" | grep -q "k-mer composition profiles"
(cd "$scratch" && PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys, tarvolin
assert tarvolin.__file__.startswith(sys.argv[1]), tarvolin.__file__
assert tarvolin.profile(sys.argv[2], 4).matrix.shape[1] == 136
' "$root" "$example")
[ "$(cd "$scratch" && PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -m tarvolin profile \
    -i "$example" -k 4 -o - -index /dev/null)" = "$(cat "$scratch/b.tvl")" ]
# python3-tarvolin's command: tarvolin profile is the program's command line, tarvolin plot draws.
tarvolin() { (cd "$scratch" && PYTHONPATH="$root/usr/lib/python3/dist-packages" "$root/usr/bin/tarvolin" "$@"); }
[ "$(tarvolin profile -i "$example" -k 4 -o - -index /dev/null)" = "$(cat "$scratch/b.tvl")" ]
tarvolin plot "$scratch/b.tvl" -o "$scratch/b.png" 2>/dev/null
[ "$(head -c 8 "$scratch/b.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]
tarvolin --help | grep -q "tarvolin plot PROFILE"
# Each package carries the licence.
for package in tarvolin python3-tarvolin; do
  cmp "$root/usr/share/doc/$package/copyright" "$source_dir/debian/copyright"
done
echo "Debian packages: $(cd "$scratch" && ls ./*.deb | tr '\n' ' ')built and run from a scratch root"
