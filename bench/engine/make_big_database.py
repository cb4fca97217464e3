#!/usr/bin/env python3
"""Writes a large signature database for the benchmarks into a folder, from a fixed
seed (the same files on every run):
  big.hdb  MD5 hash signatures (hash:size:name), 1,000,000 unless told;
  big.ndb  body signatures of 16 to 32 random bytes, 100,000 unless told;
  big.hsb  SHA-256 hash signatures (64 hex digits:size:name), only when asked for.
The file sizes of the hash signatures are drawn from 64 bytes to 16 MiB, or to
--max-size. libclamav keeps one table entry for each distinct size of a hash type, and
its memory pool cannot grow that table past 4,194,304 entries: from about 3.36 million
distinct sizes of one type on, every further signature logs an error and loading
crawls. Millions of hash signatures therefore need a smaller --max-size (real
databases repeat their sizes).

    bench/engine/make_big_database.py FOLDER [HASHES] [BODIES]
    bench/engine/make_big_database.py FOLDER [--md5 N] [--sha256 N] [--bodies N] [--max-size BYTES]

The defaults give the same two files as ever; big.hsb comes from a seed of its own,
so asking for it leaves the other two as they are.
"""
import argparse
import os
import random

SEED = 20261211
SHA256_SEED = 20261212
# Lines are gathered and written in blocks, not one write a line.
BLOCK = 65536


def write_blocks(path, count, line_of):
    with open(path, "w", buffering=1 << 20) as out:
        for start in range(0, count, BLOCK):
            out.write("".join([line_of(n) for n in range(start, min(count, start + BLOCK))]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("hashes", nargs="?", type=int, help="MD5 hash signatures (as --md5)")
    parser.add_argument("bodies_positional", nargs="?", type=int, metavar="bodies", help="body signatures (as --bodies)")
    parser.add_argument("--md5", type=int, help="MD5 hash signatures in big.hdb (default 1,000,000)")
    parser.add_argument("--sha256", type=int, default=0, help="SHA-256 hash signatures in big.hsb (default none)")
    parser.add_argument("--bodies", type=int, help="body signatures in big.ndb (default 100,000)")
    parser.add_argument("--max-size", type=int, default=1 << 24, help="largest file size of a hash signature (default 16 MiB)")
    args = parser.parse_args()
    hashes = args.md5 if args.md5 is not None else args.hashes if args.hashes is not None else 1_000_000
    bodies = args.bodies if args.bodies is not None else args.bodies_positional if args.bodies_positional is not None else 100_000

    top = args.max_size
    if top < 64:
        parser.error("--max-size must be at least 64")
    os.makedirs(args.folder, exist_ok=True)
    rng = random.Random(SEED)
    bits, randint, randbytes = rng.getrandbits, rng.randint, rng.randbytes
    write_blocks(os.path.join(args.folder, "big.hdb"), hashes,
                 lambda n: "%032x:%d:Vz-Bench.Hash.Generated.LongerName-%07d-0\n" % (bits(128), randint(64, top), n))
    write_blocks(os.path.join(args.folder, "big.ndb"), bodies,
                 lambda n: "Vz-Bench.Body.Generated-%07d-0:0:*:%s\n" % (n, randbytes(randint(16, 32)).hex()))
    if args.sha256 > 0:
        rng256 = random.Random(SHA256_SEED)
        bits256, randint256 = rng256.getrandbits, rng256.randint
        write_blocks(os.path.join(args.folder, "big.hsb"), args.sha256,
                     lambda n: "%064x:%d:Vz-Bench.Sha256.Generated-%07d-0\n" % (bits256(256), randint256(64, top), n))


if __name__ == "__main__":
    main()
