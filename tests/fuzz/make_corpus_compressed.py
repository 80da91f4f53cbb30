#!/usr/bin/python3
"""Writes the seed corpus of compressed_fuzz into corpus_compressed/ beside this script:
small valid files of each compression (gzip, several members, BGZF with and without its
.gzi, zstd, xz, bzip2) in each input form, each behind the two bytes (and, with an index,
its length and bytes) that compressed_fuzz.cpp reads first. Needs the zstd program."""
import bz2
import gzip
import hashlib
import lzma
import os
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus_compressed")

TVL = b">8|s1 first\nACGTTGCA\n>12|s2\nacgtNNNNacgt\n>0|empty\n\n>30|s3\nGATTACAGATTACAGATTACAGATTACAGAT\n"
FASTA = b">s1 first\nACGTT\nGCA\n>s2\nacgtNN\nNNacgt\n>s3\nGATTACAGATTACAGATTACAGATTACAGAT\n"
FASTQ = b"@r1\nACGTTGCA\n+\nIIIIIIII\n@r2\nacgtNNNNacgt\n+\nIIIIIIIIIIII\n@r3\nGATTACA\n+\n@@@@@@@\n"
FORMS = {"tvl": 0, "fasta": 1, "fastq": 2, "auto": 3}


def bgzf_block(text):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(text) + c.flush()
    size = 18 + len(body) + 8
    head = bytes([0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 0xFF, 6, 0]) + b"BC" + struct.pack("<HH", 2, size - 1)
    return head + body + struct.pack("<II", zlib.crc32(text) & 0xFFFFFFFF, len(text))


def bgzf(text, every):
    """Blocks of `every` bytes of text, the end block last, and the .gzi bgzip -i writes."""
    blocks, starts, plain = b"", [], 0
    for at in range(0, len(text), every):
        if at > 0:
            starts.append((len(blocks), plain))
        piece = text[at:at + every]
        blocks += bgzf_block(piece)
        plain += len(piece)
    index = struct.pack("<Q", len(starts)) + b"".join(struct.pack("<QQ", f, p) for f, p in starts)
    return blocks + bgzf_block(b""), index


def zstd(text):
    return subprocess.run(["zstd", "-q", "-c", "-3"], input=text, stdout=subprocess.PIPE, check=True).stdout


def seed(name, form, body, k=2, buffer=3, parts=0, index=None, batch=0):
    a = FORMS[form] | buffer << 2 | (0x20 if index is not None else 0) | parts << 6
    b = (k - 1) | (0x40 | batch << 3 if batch else 0)
    data = bytes([a, b])
    if index is not None:
        data += struct.pack("<H", len(index)) + index
    data += body
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    gz = lambda t: gzip.compress(t, mtime=0)
    seed("gzip-tvl", "tvl", gz(TVL), k=3)
    seed("gzip-members-fasta", "fasta", gz(FASTA[:30]) + gz(FASTA[30:]), k=2, buffer=1, parts=1)
    seed("gzip-fastq", "fastq", gz(FASTQ), k=4, buffer=4)
    file, index = bgzf(TVL, 17)
    seed("bgzf-tvl", "tvl", file, k=2, parts=2, batch=2)
    seed("bgzf-tvl-gzi", "tvl", file, k=2, parts=1, index=index)
    file, index = bgzf(FASTA, 23)
    seed("bgzf-fasta-gzi", "fasta", file, k=3, buffer=0, parts=2, index=index)
    seed("bgzf-fastq", "fastq", bgzf(FASTQ, 40)[0], k=1, buffer=5)
    seed("zstd-tvl", "tvl", zstd(TVL[:40]) + zstd(TVL[40:]), k=2, buffer=2)
    seed("zstd-auto", "auto", zstd(FASTA), k=5, parts=1)
    seed("xz-tvl", "tvl", lzma.compress(TVL), k=2, buffer=4, parts=2)
    seed("xz-fastq", "fastq", lzma.compress(FASTQ), k=3)
    seed("bzip2-tvl", "tvl", bz2.compress(TVL), k=2, buffer=1)
    seed("bzip2-fasta", "fasta", bz2.compress(FASTA[:25]) + bz2.compress(FASTA[25:]), k=6, parts=2)
    seed("plain-tvl", "tvl", TVL, k=2)


if __name__ == "__main__":
    main()
