#!/usr/bin/env python3
"""Writes a deterministic tree of COUNT small files (64 B - 4 KiB) under ROOT.

    maketree.py ROOT COUNT [SEED]

File i lives at ROOT/aNNN/bNN/fNN.dat: 100 files a directory, 100 directories a
parent, so a million files spread over 10,000 directories. Its size and content
follow from SEED and i alone; the first eight bytes are i, so no two files are
alike. The tree is written under ROOT.partial and renamed to ROOT when whole,
with a .complete marker in it (dot-named, so no scan takes it for a file).
Two processes write it, one for each half of the top directories.
"""
import os
import random
import shutil
import sys
from multiprocessing import Process

PER_DIR = 100
DIRS_PER_PARENT = 100
MIN_SIZE, MAX_SIZE = 64, 4096


def write_range(root, seed, first, last, block):
    made = set()
    write_flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
    rng = None
    for i in range(first, last):
        top, rest = divmod(i, PER_DIR * DIRS_PER_PARENT)
        mid, leaf = divmod(rest, PER_DIR)
        # One generator per top directory, so file i is the same whatever the count.
        if rest == 0 or rng is None:
            rng = random.Random(seed * 1000003 + top)
        directory = "%s/a%03d/b%02d" % (root, top, mid)
        if directory not in made:
            os.makedirs(directory, exist_ok=True)
            made.add(directory)
        size = rng.randint(MIN_SIZE, MAX_SIZE)
        start = rng.randrange(len(block) - MAX_SIZE)
        data = i.to_bytes(8, "little") + block[start:start + size - 8]
        fd = os.open("%s/f%02d.dat" % (directory, leaf), write_flags, 0o644)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261215
    partial = root + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    block = random.Random(seed).randbytes(1 << 20)
    # Split on a top-directory boundary: no directory is made by both writers,
    # and each writer starts a top directory at its first file.
    step = PER_DIR * DIRS_PER_PARENT
    middle = min(count, ((count // 2 + step - 1) // step) * step)
    workers = [Process(target=write_range, args=(partial, seed, a, b, block))
               for a, b in ((0, middle), (middle, count)) if b > a]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
        if w.exitcode != 0:
            sys.exit("maketree: a writer failed with exit code %d" % w.exitcode)
    open(os.path.join(partial, ".complete"), "w").close()
    shutil.rmtree(root, ignore_errors=True)
    os.rename(partial, root)


if __name__ == "__main__":
    main()
