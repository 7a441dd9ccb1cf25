#!/usr/bin/env python3
"""Writes two versions of a sample game file, reproducibly: version 1.0 and
version 1.1 with scattered byte edits, an inserted, a removed and a moved block."""
import random
import sys


def version_one(rng, size):
    parts = []
    while sum(map(len, parts)) < size:
        kind = rng.random()
        if kind < 0.4:  # code-like: repeated opcodes with varying operands
            parts.append(bytes(rng.choice((0x8B, 0x89, 0xE8, 0x55, 0xC3)) ^ (i & 3)
                               for i in range(rng.randint(256, 4096))))
        elif kind < 0.7:  # text tables
            parts.append(("string_%06d=Orlith text %d\r\n" % (rng.randint(0, 999999), len(parts)))
                         .encode() * rng.randint(4, 40))
        else:  # compressed assets: incompressible
            parts.append(rng.randbytes(rng.randint(512, 8192)))
    return b"".join(parts)[:size]


def version_two(rng, old):
    new = bytearray(old)
    for _ in range(len(new) // 4096):  # scattered edits, as a recompile gives
        new[rng.randrange(len(new))] = rng.randrange(256)
    at = rng.randrange(len(new) // 4, len(new) // 2)
    new[at:at] = rng.randbytes(30000)  # inserted block
    at = rng.randrange(len(new) // 2, 3 * len(new) // 4)
    del new[at:at + 20000]  # removed block
    start = rng.randrange(0, len(new) // 8)
    block = bytes(new[start:start + 50000])
    del new[start:start + 50000]
    new[len(new) - 10000:len(new) - 10000] = block  # moved block
    return bytes(new)


def main():
    old_path, new_path, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rng = random.Random(1024)
    old = version_one(rng, size)
    with open(old_path, "wb") as f:
        f.write(old)
    with open(new_path, "wb") as f:
        f.write(version_two(rng, old))


if __name__ == "__main__":
    main()
