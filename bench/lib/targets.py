#!/usr/bin/env python3
"""The performance targets of veska-cli, each paired with sha1sum over the same files.

Run through bench/run.sh, which checks the tools and finds veska-cli; see there
for the settings. Every veska-cli figure is paired with a sha1sum run over the
same files in the same round; a ratio is the median of the rounds' ratios.
A closing table gives each figure, its target, the measured value and whether
it is met. Exit status: 0 when every benchmark ran (met or not), 1 when one
could not run: veska-cli failed (usage or database error, a signal) or
reported another count of files than the tree holds.
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from scanbench import Tree, remove_db  # noqa: E402

TIME = "/usr/bin/time"

SYSTEM_BASELINE = 0.6    # x sha1sum, SHA-1 and SHA-256 both computed
SYSTEM_STEADY = 0.55     # x sha1sum
SMALL_BASELINE = 1.0     # x sha1sum
QUICK_RESCAN = 0.1       # x sha1sum
PER_FILE_GROWTH = 1.3    # per-file cost of the large step over the small one
SCALE_RSS_MB = 200.0
LISTING_RSS_MB = 50.0    # history and status of the large store

# veska-cli scan exit codes that mean the scan itself failed (usage, database);
# the others are results (changes found).
SCAN_FAILURE_CODES = {16, 17}


class Failed(Exception):
    """A benchmark that could not run: its figure would mean nothing."""


class Timed:
    """One finished run: wall seconds, user+system CPU seconds, peak RSS."""

    def __init__(self, wall, user, system, rss_kb, code, stdout, stderr):
        self.wall = wall
        self.user = user
        self.system = system
        self.cpu = user + system
        self.rss_kb = rss_kb
        self.code = code
        self.stdout = stdout
        self.stderr = stderr


def median(values):
    return statistics.median(values) if values else float("nan")


class Targets:
    def __init__(self, args):
        self.args = args
        self.cli = args.cli
        self.runs = args.runs
        self.small = args.small
        self.scratch = tempfile.mkdtemp(prefix="veska-targets-")
        self.trees = args.bench_dir or os.path.join(self.scratch, "trees")
        os.makedirs(self.trees, exist_ok=True)
        self.rows = []      # (figure, target, measured, ratio text, result)
        self.failures = []
        self.quick = self.has_quick()

    # ---- running ----------------------------------------------------------

    def run(self, argv, stdin_path=None, timeout=None):
        out_path = os.path.join(self.scratch, "out")
        err_path = os.path.join(self.scratch, "err")
        time_path = os.path.join(self.scratch, "time")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
            try:
                start = time.perf_counter()
                child = subprocess.Popen([TIME, "-f", "%U %S %M", "-o", time_path, "--"] + argv, stdin=stdin,
                                         stdout=out, stderr=err, start_new_session=True)
                try:
                    child.wait(timeout)
                except subprocess.TimeoutExpired:
                    os.killpg(child.pid, signal.SIGKILL)
                    child.wait()
                    raise Failed("%s took over %.0f s and was stopped" % (" ".join(argv[:2]), timeout))
                wall = time.perf_counter() - start
            finally:
                if stdin_path:
                    stdin.close()
        # GNU time puts "Command exited with non-zero status N" (or "terminated by
        # signal N") before the figures.
        lines = open(time_path).read().strip().splitlines()
        user, system, rss = lines[-1].split()
        code = child.returncode
        signalled = re.search(r"terminated by signal (\d+)", "\n".join(lines[:-1]))
        if signalled:
            code = 128 + int(signalled.group(1))
        return Timed(wall, float(user), float(system), int(rss), code,
                     open(out_path, "rb").read().decode("utf-8", "replace"),
                     open(err_path, "rb").read().decode("utf-8", "replace"))

    def sha1sum(self, tree):
        return self.run(["xargs", "-0", "-r", "sha1sum"], stdin_path=tree.list0)

    def hashing_cpu(self, tree):
        """CPU seconds that SHA-1 and SHA-256 alone take over the tree's bytes,
        and the kernel's copy of them, at the rates this machine reaches on
        large blocks (libcrypto's own, as fast as the scan's). A tool run over
        the files instead would count its own per-file work as hashing."""
        if not hasattr(self, "_rates"):
            self._rates = (self.digest_rate("sha1"), self.digest_rate("sha256"), self.copy_rate())
        sha1, sha256, copy = self._rates
        size = tree.mb * 1e6
        return size / sha1 + size / sha256 + size / copy

    def digest_rate(self, name):
        """Bytes per CPU second of openssl's digest name on 1 MiB blocks."""
        r = self.run(["openssl", "speed", "-seconds", "1", "-bytes", "1048576", "-evp", name])
        rate = re.search(r"^%s\s+([\d.]+)k" % name, r.stdout, re.M)
        if r.code != 0 or not rate:
            raise Failed("openssl speed -evp %s gave no rate" % name)
        return float(rate.group(1)) * 1000.0

    def copy_rate(self):
        """Bytes per CPU second of the kernel's copy from a cached file: 256 MiB
        read in 1 MiB blocks, its system time."""
        path = os.path.join(self.scratch, "copy-rate")
        with open(path, "wb") as out:
            block = os.urandom(1 << 20)
            for _ in range(256):
                out.write(block)
        self.run(["cat", path])  # into the page cache
        best = min(self.run(["dd", "if=" + path, "of=/dev/null", "bs=1M"]).system for _ in range(3))
        os.remove(path)
        return (256 << 20) / max(best, 1e-3)

    def scan(self, db, tree, quick=False, expect=None, timeout=None):
        """One veska-cli scan; Failed when it failed or counted other files than
        find. expect: the status that every file must have (New, Match)."""
        argv = [self.cli, "scan", "--db", db] + (["--quick"] if quick else []) + [tree.root]
        r = self.run(argv, timeout=timeout)
        what = " ".join(argv[1:])
        if r.code in SCAN_FAILURE_CODES or r.code >= 128 or r.code < 0:
            raise Failed("veska-cli %s failed with exit code %d: %s" % (what, r.code, r.stderr.strip()[-500:]))
        processed = re.search(r"Processed (\d+) files", r.stdout)
        if not processed:
            raise Failed("veska-cli %s printed no summary: %r" % (what, r.stdout[-300:]))
        if int(processed.group(1)) != tree.files:
            raise Failed("veska-cli %s processed %s files, the tree holds %d"
                         % (what, processed.group(1), tree.files))
        if expect:
            counted = re.search(r"\b%s: (\d+)" % expect, r.stdout)
            if not counted or int(counted.group(1)) != tree.files:
                raise Failed("veska-cli %s: %s %s of %d files: %s" % (what, expect, counted.group(1) if counted else
                                                                      "none", tree.files, r.stdout.strip()[-300:]))
        return r

    def has_quick(self):
        done = subprocess.run([self.cli, "scan", "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return b"--quick" in done.stdout

    # ---- trees ------------------------------------------------------------

    def generated(self, count):
        root = os.path.join(self.trees, "small-%d" % count)
        if not os.path.exists(os.path.join(root, ".complete")):
            print("Generating %s (%d files of 64 B - 4 KiB)..." % (root, count), flush=True)
            subprocess.run([sys.executable, os.path.join(HERE, "maketree.py"), root, str(count)], check=True)
        return self.listed(root)

    def listed(self, root):
        tree = Tree(root, os.path.join(self.scratch, "list-" + re.sub(r"[^A-Za-z0-9]+", "_", root)))
        tree.list_files()
        if tree.files == 0:
            raise Failed("%s holds no file" % root)
        subprocess.run(["xargs", "-0", "-r", "cat"], stdin=open(tree.list0, "rb"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)  # warm the page cache
        return tree

    def database(self, name):
        db = os.path.join(self.scratch, name + ".db")
        remove_db(db)
        return db

    # ---- the table --------------------------------------------------------

    def add(self, figure, target, measured, ratio=None, met=None):
        result = "n/a" if met is None else ("met" if met else "MISSED")
        self.rows.append((figure, target, measured, ratio or "", result))

    def skip(self, figure, target, why):
        self.rows.append((figure, target, why, "", "skipped"))

    def fail(self, figure, target, error):
        print("  FAILED: %s" % error, flush=True)
        self.failures.append("%s: %s" % (figure, error))
        self.rows.append((figure, target, "could not run", "", "FAILED"))

    def print_table(self):
        print()
        print("== Targets%s" % (" (small version: trees of a few thousand files, one run each; the ratios "
                                "say little at this size)" if self.small else ""))
        head = ("figure", "target", "measured", "ratio", "result")
        widths = [max(len(head[i]), *(len(r[i]) for r in self.rows)) for i in range(5)] if self.rows else [0] * 5
        line = "  %-*s  %-*s  %-*s  %-*s  %s"
        print(line % (widths[0], head[0], widths[1], head[1], widths[2], head[2], widths[3], head[3], head[4]))
        for r in self.rows:
            print(line % (widths[0], r[0], widths[1], r[1], widths[2], r[2], widths[3], r[3], r[4]))
        counts = {k: sum(1 for r in self.rows if r[4] == k) for k in ("met", "MISSED", "skipped", "FAILED")}
        print("  %d met, %d missed, %d skipped, %d could not run" % (counts["met"], counts["MISSED"],
                                                                      counts["skipped"], counts["FAILED"]))

    # ---- paired rounds ----------------------------------------------------

    def paired(self, title, tree, phases):
        """Rounds of sha1sum, the hashing CPU, then a baseline into a fresh
        database and rescans of it. phases: names among "baseline", "first
        rescan", "steady rescan", "quick rescan", in that order; every round runs
        the ones before the last named. Returns {phase: [(Timed, sha1sum Timed)]}."""
        print("== %s: %s, %d files, %.0f MB, %d paired round(s)" % (title, tree.root, tree.files, tree.mb, self.runs),
              flush=True)
        order = ["baseline", "first rescan", "steady rescan", "quick rescan"]
        last = max(order.index(p) for p in phases)
        result = {p: [] for p in order[:last + 1]}
        hashing = []
        db = self.database("paired")
        for round_number in range(self.runs):
            reference = self.sha1sum(tree)
            if reference.code != 0:
                raise Failed("sha1sum over %s exited with %d" % (tree.root, reference.code))
            hashing.append(self.hashing_cpu(tree))
            remove_db(db)
            for phase in order[:last + 1]:
                expect = {"baseline": "New", "steady rescan": "Match", "quick rescan": "Match"}.get(phase)
                r = self.scan(db, tree, quick=phase == "quick rescan", expect=expect)
                result[phase].append((r, reference))
                if phase == "quick rescan":
                    read = re.search(r"[Rr]ead:? (\d+)|(\d+) files? read", r.stdout)
                    if read and round_number == 0:
                        print("  the quick rescan read %s of %d files" % (read.group(1) or read.group(2),
                                                                          tree.files))
        hash_cpu = median(hashing)
        print("  %-16s %8s %9s %9s %10s %14s  %s" % ("", "wall s", "CPU s", "x sha1sum", "peak RSS", "CPU us/file*",
                                                    "ratio of each round"))
        sha = [ref for ref in (pair[1] for pair in result["baseline"])]
        print("  %-16s %8.2f %9.2f %9s %10s %14s" % ("sha1sum", median([s.wall for s in sha]),
                                                     median([s.cpu for s in sha]), "1.00x",
                                                     "%.1f MB" % (max(s.rss_kb for s in sha) / 1024.0), ""))
        print("  %-16s %8s %9.2f %9s %10s %14s" % ("SHA-1 + SHA-256", "", hash_cpu, "", "", "(+ copy, computed)"))
        figures = {}
        for phase in order[:last + 1]:
            pairs = result[phase]
            ratios = [r.wall / max(s.wall, 1e-6) for r, s in pairs]
            cpu = median([r.cpu for r, _ in pairs])
            # A quick rescan reads nothing: all of its CPU is outside hashing.
            outside = (cpu - (0 if phase == "quick rescan" else hash_cpu)) / tree.files * 1e6
            figures[phase] = (median(ratios), median([r.wall for r, _ in pairs]), outside)
            print("  %-16s %8.2f %9.2f %8.2fx %10s %14.1f  %s"
                  % (phase, figures[phase][1], cpu, figures[phase][0],
                     "%.1f MB" % (max(r.rss_kb for r, _ in pairs) / 1024.0), outside,
                     " ".join("%.2f" % x for x in ratios)))
        print("  * CPU outside hashing: the scan's user+system CPU less SHA-1's and SHA-256's over the tree's bytes "
              "and the kernel's copy of them (openssl speed and dd's rates on large blocks), per file", flush=True)
        return figures

    # ---- sections ---------------------------------------------------------

    def system_tree(self):
        if self.small:
            tree = self.generated(self.args.system_stand_in)
            name = "stand-in tree (%d files)" % tree.files
        else:
            tree = self.listed(self.args.system_tree)
            name = self.args.system_tree
        phases = ["baseline", "steady rescan"] + (["quick rescan"] if self.quick else [])
        targets = {"baseline": SYSTEM_BASELINE, "steady rescan": SYSTEM_STEADY, "quick rescan": QUICK_RESCAN}
        try:
            figures = self.paired("System tree, warm cache", tree, phases)
        except Failed as error:
            for phase in phases:
                self.fail("%s %s" % (name, phase), "<= %.2fx" % targets[phase], str(error))
            return
        for phase in phases:
            ratio, wall, outside = figures[phase]
            self.add("%s %s" % (name, phase), "<= %.2fx sha1sum" % targets[phase],
                     "%.2f s, %.1f us CPU/file outside hashing" % (wall, outside), "%.2fx" % ratio,
                     ratio <= targets[phase])
        if not self.quick:
            print("  no quick rescan: this veska-cli's scan --help names no --quick; skipped", flush=True)
            self.skip("%s quick rescan" % name, "<= %.2fx sha1sum" % QUICK_RESCAN, "no scan --quick in this build")

    def small_files(self):
        count = self.args.small_files
        name = "%d small files baseline" % count
        try:
            tree = self.generated(count)
            figures = self.paired("Small files, warm cache", tree, ["baseline", "steady rescan"])
        except Failed as error:
            self.fail(name, "<= %.2fx sha1sum" % SMALL_BASELINE, str(error))
            return
        ratio, wall, outside = figures["baseline"]
        self.add(name, "<= %.2fx sha1sum" % SMALL_BASELINE, "%.2f s, %.1f us CPU/file outside hashing"
                 % (wall, outside), "%.2fx" % ratio, ratio <= SMALL_BASELINE)
        ratio, wall, outside = figures["steady rescan"]
        self.add("%d small files steady rescan" % count, "(none)", "%.2f s, %.1f us CPU/file outside hashing"
                 % (wall, outside), "%.2fx" % ratio)

    def scale(self):
        low, high = self.args.scale_low, self.args.scale_high
        runs = min(self.runs, self.args.scale_runs)
        growth_name = "per-file cost %d vs %d files" % (high, low)
        rss_name = "scan peak RSS at %d files" % high
        print("== Per-file cost of a baseline, %d and %d files, median of %d paired run(s)" % (low, high, runs),
              flush=True)
        per_file = {}
        try:
            for count in (low, high):
                tree = self.generated(count)
                db = self.database("scale-%d" % count)
                scans, ratios = [], []
                for _ in range(runs):
                    reference = self.sha1sum(tree)
                    remove_db(db)
                    r = self.scan(db, tree, expect="New")
                    scans.append(r)
                    ratios.append(r.wall / max(reference.wall, 1e-6))
                remove_db(db)
                wall = median([r.wall for r in scans])
                cpu = median([r.cpu for r in scans])
                rss = max(r.rss_kb for r in scans) / 1024.0
                per_file[count] = (wall / tree.files * 1e6, rss, cpu / tree.files * 1e6)
                print("  %8d files: %.2f s, %.1f us/file (CPU %.1f us/file), %.2fx sha1sum, peak RSS %.1f MB"
                      % (tree.files, wall, per_file[count][0], per_file[count][2], median(ratios), rss), flush=True)
        except Failed as error:
            self.fail(growth_name, "<= %.2fx" % PER_FILE_GROWTH, str(error))
            self.fail(rss_name, "< %.0f MB" % SCALE_RSS_MB, str(error))
            return
        growth = per_file[high][0] / per_file[low][0]
        self.add(growth_name, "<= %.2fx" % PER_FILE_GROWTH, "%.1f vs %.1f us/file (CPU %.2fx)"
                 % (per_file[high][0], per_file[low][0], per_file[high][2] / per_file[low][2]),
                 "%.2fx" % growth, growth <= PER_FILE_GROWTH)
        self.add(rss_name, "< %.0f MB" % SCALE_RSS_MB, "%.1f MB" % per_file[high][1], None,
                 per_file[high][1] < SCALE_RSS_MB)

    def listings(self):
        """history and status of a large store, through bench/memory-bench.sh."""
        entries = self.args.entries
        print("== history and status of %d stored files and journal entries (bench/memory-bench.sh)" % entries,
              flush=True)
        env = dict(os.environ, CLI=self.cli, ENTRIES=str(entries), PG_ROWS="0")
        done = subprocess.run([os.path.join(HERE, "..", "memory-bench.sh")], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        text = done.stdout.decode("utf-8", "replace")
        print("  " + text.rstrip().replace("\n", "\n  "), flush=True)
        if done.returncode != 0 and "FAILED" not in text:
            self.fail("history and status", "< %.0f MB" % LISTING_RSS_MB, "memory-bench.sh exited with %d"
                      % done.returncode)
            return
        marked = re.search(r"marked Deleted: (\d+)", text)
        if done.returncode == 0 and (not marked or int(marked.group(1)) != entries):
            self.fail("scan marking vanished files", "%d marked Deleted" % entries,
                      "marked %s of %d vanished files Deleted" % (marked.group(1) if marked else "none", entries))
        wanted = [("history", r"^history \("), ("history --json", r"^history --json"),
                  ("status", r"^status, SQLite"), ("scan marking vanished files", r"^scan marking")]
        for name, pattern in wanted:
            figure = "%s, %d entries, peak RSS" % (name, entries)
            target = "< %.0f MB" % LISTING_RSS_MB
            line = next((l for l in text.splitlines() if re.match(pattern, l)), None)
            mb = re.search(r"([\d.]+) MB", line) if line else None
            if not mb or "FAILED" in line:
                self.fail(figure, target, line.strip() if line else "memory-bench.sh exited with %d"
                          % done.returncode)
                continue
            self.add(figure, target, "%s MB" % mb.group(1), None, float(mb.group(1)) < LISTING_RSS_MB)

    def indexes(self):
        """What each SQLite index and the journal's rows cost a baseline and the
        rescans of generated small files: the same scans into a database made by
        this veska-cli, then into copies of it that each lack one index (or write
        no journal row). An index the store makes at every open is kept out by a
        placeholder of its name on a table of its own; journal rows by a trigger
        that drops them. Not a target: a study of the store's per-file work."""
        count = self.args.index_files
        runs = min(self.runs, self.args.scale_runs)
        tree = self.generated(count)
        empty = os.path.join(self.scratch, "empty-root")
        os.makedirs(empty, exist_ok=True)
        template = self.database("index-template")
        made = self.run([self.cli, "scan", "--db", template, empty])
        if made.code in SCAN_FAILURE_CODES or made.code >= 128:
            self.fail("index study", "", "veska-cli could not make a database: %s" % made.stderr.strip()[-300:])
            return
        names = subprocess.run(["sqlite3", template, "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                "sql IS NOT NULL ORDER BY tbl_name, name;"], stdout=subprocess.PIPE,
                               check=True).stdout.decode().split()
        variants = [("current schema", "")]
        for name in names:
            variants.append(("without " + name, "DROP INDEX %s; CREATE TABLE IF NOT EXISTS bench_placeholder (x);"
                             " CREATE INDEX %s ON bench_placeholder (x);" % (name, name)))
        variants.append(("no journal rows", "CREATE TRIGGER bench_no_journal BEFORE INSERT ON historys"
                         " BEGIN SELECT RAISE(IGNORE); END;"))
        phases = ["baseline", "first rescan", "steady rescan"]
        print("== Index and journal cost: %d files, median of %d interleaved round(s); indexes: %s"
              % (tree.files, runs, " ".join(names)), flush=True)
        figures = {v: {p: [] for p in phases} for v, _ in variants}
        db = os.path.join(self.scratch, "index-variant.db")
        limit = None
        given_up = set()
        for _ in range(runs):
            for variant, sql in variants:
                if variant in given_up:
                    continue
                remove_db(db)
                shutil.copyfile(template, db)
                if sql:
                    subprocess.run(["sqlite3", db, sql], check=True)
                for phase in phases:
                    expect = {"baseline": "New", "steady rescan": "Match"}.get(phase)
                    try:
                        r = self.scan(db, tree, expect=expect, timeout=limit)
                    except Failed as error:
                        print("  %s, %s: %s; this variant is left out from here on" % (variant, phase, error),
                              flush=True)
                        for rest in phases[phases.index(phase):]:
                            figures[variant][rest].append(None)
                        given_up.add(variant)
                        break
                    figures[variant][phase].append(r)
                    if r is not None and variant == "current schema" and phase == "baseline" and limit is None:
                        limit = 4 * r.wall + 10  # a missing index can make a scan quadratic
        if not all(r is not None for p in phases for r in figures["current schema"][p]):
            self.fail("index study", "", "a scan with the current schema failed")
            return
        print("  %-32s" % "" + "".join("  %-30s" % p for p in phases))
        print("  %-32s" % "" + "  %7s %7s %14s" % ("wall s", "CPU s", "CPU saved") * len(phases))
        current = {}
        for variant, _ in variants:
            cells = []
            for phase in phases:
                done = [r for r in figures[variant][phase] if r is not None]
                if not done:
                    cells.append("  %7s %7s %14s" % ("-", "-", "did not finish"))
                    continue
                wall, cpu = median([r.wall for r in done]), median([r.cpu for r in done])
                if variant == "current schema":
                    current[phase] = (wall, cpu)
                    cells.append("  %7.2f %7.2f %14s" % (wall, cpu, ""))
                else:
                    saved = current[phase][1] - cpu
                    cells.append("  %7.2f %7.2f %6.2f s %4.0f%%" % (wall, cpu, saved, 100.0 * saved /
                                                                     current[phase][1]))
            print("  %-32s%s" % (variant, "".join(cells)), flush=True)
        print("  (CPU saved: the current schema's user+system CPU less the variant's; its share of the current "
              "run's CPU. Noise here is several per cent.)")
        self.replay(tree, names, current["baseline"][1])

    def replay(self, tree, names, baseline_cpu):
        """The B-tree upkeep alone, free of the scan's noise: the rows of one
        baseline written again in bulk (INSERT ... SELECT, one transaction) into
        empty copies of its tables, with every index, without each one, and
        without any; the CPU time of each table's insert, median of the rounds."""
        source = self.database("replay-source")
        self.scan(source, tree, expect="New")
        empty = self.database("replay-empty")
        shutil.copyfile(source, empty)
        subprocess.run(["sqlite3", empty, "DELETE FROM historys; DELETE FROM files; DELETE FROM hashes; VACUUM;"],
                       check=True)
        tables = ["hashes", "files", "historys"]
        variants = [("every index", [])] + [("without " + n, [n]) for n in names] + [("no index", names)]
        target = os.path.join(self.scratch, "replay.db")
        seconds = {v: {t: [] for t in tables} for v, _ in variants}
        for _ in range(max(self.runs, 5)):
            for variant, dropped in variants:
                remove_db(target)
                shutil.copyfile(empty, target)
                script = "".join("DROP INDEX %s;\n" % n for n in dropped)
                script += "ATTACH '%s' AS s;\nPRAGMA synchronous = OFF;\nPRAGMA cache_size = -65536;\n" % source
                script += ".timer on\nBEGIN;\n" + "".join("INSERT INTO %s SELECT * FROM s.%s;\n" % (t, t)
                                                           for t in tables) + "COMMIT;\n"
                done = subprocess.run(["sqlite3", target], input=script.encode(), stdout=subprocess.PIPE, check=True)
                timer = re.findall(r"Run Time: real [\d.]+ user ([\d.]+) sys ([\d.]+)", done.stdout.decode())
                for table, (user, system) in zip(tables, timer[1:4]):  # timer[0] is BEGIN
                    seconds[variant][table].append(float(user) + float(system))
        remove_db(target)
        print("== B-tree upkeep alone: the %d rows of each table written again in bulk, CPU seconds, median of %d"
              % (tree.files, max(self.runs, 5)))
        print("  %-32s %8s %8s %9s %8s %16s" % ("", "hashes", "files", "historys", "total", "saved"))
        every = None
        for variant, _ in variants:
            cells = [median(seconds[variant][t]) for t in tables]
            total = sum(cells)
            if every is None:
                every = total
                saved = ""
            else:
                saved = "%.3f s %5.1f%%" % (every - total, 100.0 * (every - total) / baseline_cpu)
            print("  %-32s %8.3f %8.3f %9.3f %8.3f %16s" % (variant, cells[0], cells[1], cells[2], total, saved))
        print("  (saved: every index's total less the variant's, and its share of the CPU of a baseline scan with "
              "the current schema, %.2f s)" % baseline_cpu, flush=True)

    def finish(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--cli", required=True)
    p.add_argument("--small", action="store_true")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--bench-dir", default="", help="where generated trees are kept between runs")
    p.add_argument("--system-tree", default="/usr/share")
    p.add_argument("--system-stand-in", type=int, default=3000)
    p.add_argument("--small-files", type=int, default=200000)
    p.add_argument("--scale-low", type=int, default=100000)
    p.add_argument("--scale-high", type=int, default=1000000)
    p.add_argument("--scale-runs", type=int, default=3)
    p.add_argument("--entries", type=int, default=1000000)
    p.add_argument("--index-files", type=int, default=100000)
    p.add_argument("--sections", default="system small scale listings")
    args = p.parse_args()
    if args.small:
        args.runs, args.small_files, args.scale_low, args.scale_high, args.entries = 1, 4000, 1000, 4000, 5000
        args.index_files = 2000
    bench = Targets(args)
    print("veska-cli %s: %d run(s) a figure, %d cores; the machine may be shared: timings are noisy"
          % (args.cli, args.runs, os.cpu_count()), flush=True)
    try:
        for name in args.sections.split():
            getattr(bench, {"system": "system_tree", "small": "small_files", "scale": "scale",
                            "listings": "listings", "indexes": "indexes"}[name])()
    finally:
        bench.finish()
    bench.print_table()
    if bench.failures:
        print("run: %d benchmark(s) could not run:" % len(bench.failures))
        for f in bench.failures:
            print("  " + f)
        sys.exit(1)


if __name__ == "__main__":
    main()
