#!/usr/bin/env python3
"""Two veska-cli builds side by side with sha1sum on one tree, warm cache.

Each round runs, in an order that alternates between rounds: sha1sum over the
files the scan reads, then for each build a baseline into a fresh database and
a steady rescan. Every figure is the median of the rounds: wall time as a ratio
of sha1sum's, and user+system CPU seconds. The extra CPU of the second build
over the first is printed for each phase.

With --cold the page cache is dropped before every run (root only: it writes
to /proc/sys/vm/drop_caches, for the whole machine), so that each one reads
the tree from the disk.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, **kwargs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, result.returncode


def drop_caches():
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as control:
            control.write("3\n")
    except OSError as error:
        sys.exit("--cold: the page cache cannot be dropped here (%s)" % error)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--tree", default="/usr/share")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cold", action="store_true")
    args = parser.parse_args()
    settle = drop_caches if args.cold else (lambda: None)

    listing = tempfile.NamedTemporaryFile("wb", delete=False)
    # The files the scan reads: regular files and links to them, no link to a
    # directory followed, dot-named entries left out.
    subprocess.run(["find", "-H", args.tree, "-mindepth", "1", "-name", ".*", "-prune", "-o", "(", "-type", "f",
                    "-o", "-type", "l", "-xtype", "f", ")", "-print0"],
                   stdout=listing, stderr=subprocess.DEVNULL)
    listing.close()
    sha1sum = ["sh", "-c", "xargs -0 -n 2000 sha1sum < '%s' > /dev/null" % listing.name]
    if not args.cold:
        subprocess.run(sha1sum)  # warm the cache

    figures = {}
    def note(key, wall, cpu):
        figures.setdefault(key, []).append((wall, cpu))

    builds = [("before", args.before), ("after", args.after)]
    for round_number in range(args.runs):
        order = builds if round_number % 2 == 0 else list(reversed(builds))
        settle()
        wall, cpu, _ = timed(sha1sum)
        note("sha1sum", wall, cpu)
        for name, cli in order:
            with tempfile.TemporaryDirectory() as work:
                database = os.path.join(work, "bench.db")
                for phase in ("baseline", "rescan"):
                    settle()
                    wall, cpu, code = timed([cli, "scan", "--db", database, args.tree])
                    if code in (16, 17):
                        sys.exit("%s %s failed with exit %d" % (name, phase, code))
                    note("%s %s" % (name, phase), wall, cpu)

    reference = statistics.median(w for w, _ in figures["sha1sum"])
    print("tree %s, %d rounds, %s cache; sha1sum %.2f s" % (args.tree, args.runs, "cold" if args.cold else "warm",
                                                              reference))
    print("%-18s %8s %10s %10s" % ("", "wall s", "x sha1sum", "CPU s"))
    for key in ["sha1sum", "before baseline", "after baseline", "before rescan", "after rescan"]:
        walls = [w for w, _ in figures[key]]
        cpus = [c for _, c in figures[key]]
        print("%-18s %8.2f %9.2fx %10.2f" % (key, statistics.median(walls), statistics.median(walls) / reference,
                                            statistics.median(cpus)))
    for phase in ("baseline", "rescan"):
        before = statistics.median(c for _, c in figures["before " + phase])
        after = statistics.median(c for _, c in figures["after " + phase])
        print("%s: CPU %+.1f%%" % (phase, 100.0 * (after - before) / before))
    os.unlink(listing.name)


if __name__ == "__main__":
    main()
