#!/usr/bin/env python3
"""Scan speed, memory and stop latency of veska-cli, side by side with sha1sum and hashdeep.

Run through bench/scan-bench.sh, which installs the tools and builds the programs;
see there for the settings. Every figure is the median of RUNS runs; peak RSS is
the largest of them. Each target row ends with "ok" or "MISSED", and a summary
of all target rows closes the output.
"""
import argparse
import json
import os
import pty
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIME = "/usr/bin/time"  # GNU time, for the peak RSS

# What each measured situation must reach.
SYSTEM_BASELINE_RATIO = 0.5      # x sha1sum, warm and cold
SYSTEM_STEADY_RATIO = 0.4        # x sha1sum
SMALL_BASELINE_RATIO = 1.0       # x sha1sum
SMALL_RESCAN_RATIO = 0.7         # x sha1sum
PER_FILE_GROWTH = 1.3            # per-file cost of the largest step over the smallest
LARGEST_STEP_RSS_MB = 200.0
STATUS_SECONDS = 2.0
STATUS_RSS_MB = 50.0
CANCEL_SECONDS = 0.5

# veska-cli scan exit codes that mean the scan itself failed (usage, database).
SCAN_FAILURE_CODES = {16, 17}


def fmt_mb(kb):
    return "%.1f MB" % (kb / 1024.0)


def fmt_ratio(ratio, target):
    """The ratio to two places, or to three where two would round a miss onto its target."""
    text = "%.2fx" % ratio
    if target is not None and ratio > target and "%.2f" % ratio == "%.2f" % target:
        text = "%.3fx" % ratio
    return text


def verdict(met):
    return "ok" if met else "MISSED"


class Summary:
    """The target rows, in the order measured, for the closing table."""

    def __init__(self):
        self.rows = []

    def add(self, what, measured, target, met):
        self.rows.append((what, measured, target, verdict(met) if met is not None else "n/a"))

    def skip(self, what, target, reason):
        self.rows.append((what, reason, target, "skipped"))

    def print(self):
        print()
        print("== Summary")
        if not self.rows:
            print("  (no target row was measured)")
            return
        width = max(len(r[0]) for r in self.rows)
        mwidth = max(len(r[1]) for r in self.rows)
        twidth = max(len(r[2]) for r in self.rows)
        print("  %-*s  %-*s  %-*s  %s" % (width, "row", mwidth, "measured", twidth, "target", "result"))
        for what, measured, target, result in self.rows:
            print("  %-*s  %-*s  %-*s  %s" % (width, what, mwidth, measured, twidth, target, result))
        missed = sum(1 for r in self.rows if r[3] == "MISSED")
        skipped = sum(1 for r in self.rows if r[3] in ("skipped", "n/a"))
        print("  %d met, %d missed, %d not measured" % (len(self.rows) - missed - skipped, missed, skipped))


class Run:
    """One finished run of a program."""

    def __init__(self, seconds, rss_kb, code, stdout, stderr):
        self.seconds = seconds
        self.rss_kb = rss_kb
        self.code = code
        self.stdout = stdout
        self.stderr = stderr


class Measurement:
    def __init__(self, runs):
        self.runs = runs
        self.seconds = statistics.median(r.seconds for r in runs)
        self.rss_kb = max(r.rss_kb for r in runs)
        self.last = runs[-1]

    def times_text(self):
        return " ".join("%.2f" % r.seconds for r in self.runs)


class Bench:
    def __init__(self, args):
        self.args = args
        self.cli = args.cli
        self.runs = args.runs
        self.work = args.bench_dir
        self.summary = Summary()
        self.cold_refusal = self.probe_drop_caches() if "cold" in args.sections.split() else None
        os.makedirs(os.path.join(self.work, "db"), exist_ok=True)
        self.scratch = tempfile.mkdtemp(prefix="run-", dir=self.work)
        self.failures = []
        self.made = set()  # databases written by this run

    # ---- running programs -------------------------------------------------

    def run(self, argv, stdin_path=None, keep_output=False):
        """Runs argv to its end: wall time, and peak RSS of it and the children it waited for.

        The peak comes from GNU time, not from this process's wait4(): a child forked
        from Python keeps Python's high-water mark across exec, which would hide the
        program's own figure under the interpreter's."""
        out_path = os.path.join(self.scratch, "stdout")
        err_path = os.path.join(self.scratch, "stderr")
        rss_path = os.path.join(self.scratch, "rss")
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        out = open(out_path, "wb") if keep_output else subprocess.DEVNULL
        err = open(err_path, "wb")
        try:
            start = time.perf_counter()
            done = subprocess.run([TIME, "-f", "%M", "-o", rss_path, "--"] + argv, stdin=stdin, stdout=out,
                                  stderr=err)
            seconds = time.perf_counter() - start
        finally:
            for f in (stdin, out, err):
                if hasattr(f, "close"):
                    f.close()
        # GNU time writes "Command exited with non-zero status N" and the like before the figure.
        rss_kb = int(open(rss_path).read().split()[-1])
        stdout = open(out_path, "rb").read().decode("utf-8", "replace") if keep_output else ""
        stderr = open(err_path, "rb").read().decode("utf-8", "replace")
        return Run(seconds, rss_kb, done.returncode, stdout, stderr)

    def measure(self, argv, before=None, stdin_path=None, keep_output=False, times=None):
        runs = []
        for _ in range(times or self.runs):
            if before:
                before()
            runs.append(self.run(argv, stdin_path, keep_output))
        return Measurement(runs)

    def scan(self, db, root, before=None, times=None):
        """Measures veska-cli scan; a failed scan is reported and stops the benchmark."""
        m = self.measure([self.cli, "scan", "--db", db, root], before=before, keep_output=True, times=times)
        for r in m.runs:
            if r.code in SCAN_FAILURE_CODES or r.code >= 128 or r.code < 0:
                sys.exit("veska-cli scan --db %s %s failed with exit code %d:\n%s%s"
                         % (db, root, r.code, r.stdout, r.stderr[-2000:]))
        return m

    def scan_once(self, db, root):
        self.scan(db, root, times=1)

    # ---- page cache -------------------------------------------------------

    @staticmethod
    def probe_drop_caches():
        """None when the page cache can be dropped, else why not."""
        if os.geteuid() != 0:
            return "not root"
        try:
            Bench.drop_caches()
        except OSError as error:
            return "writing /proc/sys/vm/drop_caches failed: %s" % error.strerror
        return None

    @staticmethod
    def drop_caches():
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")

    def warm(self, tree):
        subprocess.run(["xargs", "-0", "-r", "cat"], stdin=open(tree.list0, "rb"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # ---- the trees --------------------------------------------------------

    def generated_tree(self, count):
        root = os.path.join(self.work, "small-%d" % count)
        if not os.path.exists(os.path.join(root, ".complete")):
            print("Generating %s (%d files of 64 B - 4 KiB)..." % (root, count), flush=True)
            start = time.perf_counter()
            subprocess.run([sys.executable, os.path.join(HERE, "maketree.py"), root, str(count)], check=True)
            print("  generated in %.1f s" % (time.perf_counter() - start), flush=True)
        return root

    def tree(self, root):
        return Tree(root, os.path.join(self.scratch, "list-" + re.sub(r"[^A-Za-z0-9]+", "_", root)))

    # ---- comparison rows --------------------------------------------------

    def reference_rows(self, tree, before=None):
        """sha1sum (serial, over the list) and hashdeep -c sha1 (its own threads, same list)."""
        sha = self.measure(["xargs", "-0", "-r", "sha1sum"], stdin_path=tree.list0, before=before)
        if tree.listnl:
            hd = self.measure(["hashdeep", "-c", "sha1", "-f", tree.listnl], before=before)
        else:  # a name holds a newline: hashdeep's list file cannot carry it
            hd = self.measure(["xargs", "-0", "-r", "hashdeep", "-c", "sha1"], stdin_path=tree.list0, before=before)
        return sha, hd

    def header(self, title, tree):
        print("== %s: %s (%d files, %.1f MB), median of %d" % (title, tree.root, tree.files, tree.mb, self.runs),
              flush=True)

    def block(self, tree, rows):
        """rows: (label, Measurement, target ratio or None); the first row is sha1sum."""
        base = rows[0][1].seconds
        print("  %-28s %9s %10s %8s %10s %10s %8s %-7s %s"
              % ("", "seconds", "files/s", "MB/s", "peak RSS", "x sha1sum", "target", "result", "runs"))
        for label, m, target in rows:
            s = max(m.seconds, 1e-6)
            ratio = m.seconds / base if base > 0 else float("inf")
            tgt = "<=%.2fx" % target if target is not None else ""
            res = verdict(ratio <= target) if target is not None else ""
            print("  %-28s %9.2f %10.0f %8.1f %10s %10s %8s %-7s %s"
                  % (label, m.seconds, tree.files / s, tree.mb / s, fmt_mb(m.rss_kb), fmt_ratio(ratio, target), tgt,
                     res,
                     m.times_text()))
        sys.stdout.flush()

    def check_scan(self, tree, m, label, all_match=False):
        """Says so when veska-cli did not take the same files as find, or a steady rescan was not all Match."""
        processed = re.search(r"Processed (\d+) files", m.last.stdout)
        counts = re.search(r"New: (\d+), Match: (\d+), Changed: (\d+), Renamed: (\d+), Deleted: (\d+), "
                           r"Unreadable: (\d+)", m.last.stdout)
        if not processed or not counts:
            print("  note: %s printed no summary: %r" % (label, m.last.stdout[-300:]))
            return
        n = int(processed.group(1))
        if n != tree.files:
            print("  note: %s processed %d files, find listed %d" % (label, n, tree.files))
        if all_match and int(counts.group(2)) != n:
            print("  note: %s was not all Match: %s" % (label, counts.group(0)))

    def scan_rows(self, title, root, baseline_target, rescan_target, summary_name, cold=False):
        """sha1sum, hashdeep, and three scans of veska-cli: a baseline into a fresh database,
        the first rescan after it (every New becomes Match) and a steady rescan (all Match)."""
        tree = self.tree(root)
        tree.list_files()
        db = os.path.join(self.work, "db", "%s%s.db" % (tree.key, "-cold" if cold else ""))
        prepare = self.drop_caches if cold else None

        def fresh():
            remove_db(db)
            if cold:
                self.drop_caches()

        self.header(title, tree)
        if cold:
            print("  (the page cache is dropped before every run)")
        else:
            self.warm(tree)
        sha, hd = self.reference_rows(tree, before=prepare)
        base_runs, first_runs = [], []
        for _ in range(self.runs):
            base_runs += self.scan(db, root, before=fresh, times=1).runs
            first_runs += self.scan(db, root, before=prepare, times=1).runs
        base, first = Measurement(base_runs), Measurement(first_runs)
        steady = self.scan(db, root, before=prepare)
        self.check_scan(tree, base, "the baseline")
        self.check_scan(tree, steady, "the steady rescan", all_match=True)
        rows = [("sha1sum (serial)", sha, None), ("hashdeep -c sha1", hd, None),
                ("veska-cli scan baseline", base, baseline_target),
                ("veska-cli scan first rescan", first, None),
                ("veska-cli scan steady rescan", steady, rescan_target)]
        self.block(tree, rows)
        for label, m, target in rows:
            if target is not None:
                ratio = m.seconds / sha.seconds
                self.summary.add("%s %s" % (summary_name, label.replace("veska-cli scan ", "")),
                                 "%s (%.2f s)" % (fmt_ratio(ratio, target), m.seconds), "<= %.2fx" % target,
                                 ratio <= target)

    # ---- sections ---------------------------------------------------------

    def section_warm(self):
        self.scan_rows("System tree, warm", self.args.system_tree, SYSTEM_BASELINE_RATIO, SYSTEM_STEADY_RATIO,
                       "system warm")

    def section_small(self):
        root = self.generated_tree(self.args.small_files)
        self.scan_rows("Small files, warm", root, SMALL_BASELINE_RATIO, SMALL_RESCAN_RATIO,
                       "%d small files" % self.args.small_files)

    def section_cold(self):
        if self.cold_refusal:
            print("== System tree, cold: SKIPPED, the page cache cannot be dropped (%s); "
                  "no warm figure is reported as cold" % self.cold_refusal)
            self.summary.skip("system cold baseline", "<= %.2fx" % SYSTEM_BASELINE_RATIO, "cannot drop caches")
            return
        self.scan_rows("System tree, cold", self.args.system_tree, SYSTEM_BASELINE_RATIO, None, "system cold",
                       cold=True)

    def largest_db(self):
        """The database of a baseline of the largest scale step, made now if no earlier section left it."""
        count = max(self.args.scale_steps)
        db = os.path.join(self.work, "db", "scale-%d.db" % count)
        if db not in self.made:  # one left by an earlier benchmark may come from another build
            root = self.generated_tree(count)
            print("Making %s (one baseline of %s)..." % (db, root), flush=True)
            remove_db(db)
            self.scan_once(db, root)
            self.made.add(db)
        return count, db

    def section_scale(self):
        steps = sorted(set(self.args.scale_steps))
        per_file = []
        for count in steps:
            root = self.generated_tree(count)
            tree = self.tree(root)
            tree.list_files()
            db = os.path.join(self.work, "db", "scale-%d.db" % count)
            self.header("Per-file cost, %d files" % count, tree)
            self.warm(tree)
            sha, hd = self.reference_rows(tree)
            base = self.scan(db, root, before=lambda: remove_db(db))
            self.made.add(db)
            self.check_scan(tree, base, "the baseline")
            self.block(tree, [("sha1sum (serial)", sha, None), ("hashdeep -c sha1", hd, None),
                        ("veska-cli scan baseline", base, None)])
            per_file.append((count, tree.files, base, sha))
        print("== Per-file cost of a baseline, median of %d" % self.runs)
        print("  %10s %12s %14s %12s %10s" % ("files", "us/file", "sha1sum us/f", "x smallest", "peak RSS"))
        smallest = per_file[0][2].seconds / per_file[0][1] * 1e6
        for count, files, base, sha in per_file:
            us = base.seconds / files * 1e6
            print("  %10d %12.1f %14.1f %11.2fx %10s"
                  % (files, us, sha.seconds / files * 1e6, us / smallest, fmt_mb(base.rss_kb)))
        largest_count, largest_files, largest, _ = per_file[-1]
        growth = largest.seconds / largest_files * 1e6 / smallest
        rss_mb = largest.rss_kb / 1024.0
        print("  per-file cost, %d over %d files: %s (target <= %.2fx) %s"
              % (largest_count, steps[0], fmt_ratio(growth, PER_FILE_GROWTH), PER_FILE_GROWTH,
                 verdict(growth <= PER_FILE_GROWTH)))
        print("  peak RSS at %d files: %.1f MB (target < %.0f MB) %s"
              % (largest_count, rss_mb, LARGEST_STEP_RSS_MB, verdict(rss_mb < LARGEST_STEP_RSS_MB)))
        if len(steps) < 2:
            print("  note: one step only; the per-file growth compares it with itself")
        self.summary.add("per-file cost %d vs %d files" % (largest_count, steps[0]), fmt_ratio(growth, PER_FILE_GROWTH),
                         "<= %.2fx" % PER_FILE_GROWTH, growth <= PER_FILE_GROWTH)
        self.summary.add("scan peak RSS at %d files" % largest_count, "%.1f MB" % rss_mb,
                         "< %.0f MB" % LARGEST_STEP_RSS_MB, rss_mb < LARGEST_STEP_RSS_MB)

    def section_status(self):
        count, db = self.largest_db()
        print("== veska-cli status of the %d-file database %s, output to /dev/null, median of %d"
              % (count, db, self.runs))
        print("  %-26s %9s %10s %-20s %-7s %s" % ("", "seconds", "peak RSS", "target", "result", "runs"))
        for label, extra in (("veska-cli status", []), ("veska-cli status --json", ["--json"])):
            m = self.measure([self.cli, "status", "--db", db] + extra)
            if any(r.code != 0 for r in m.runs):
                print("  %-26s failed with exit code %d: %s" % (label, m.last.code, m.last.stderr.strip()[-300:]))
                self.summary.add(label.replace("veska-cli ", "") + " (%d rows)" % count, "exit %d" % m.last.code,
                                 "< %.0f s, < %.0f MB" % (STATUS_SECONDS, STATUS_RSS_MB), False)
                continue
            rss_mb = m.rss_kb / 1024.0
            met = m.seconds < STATUS_SECONDS and rss_mb < STATUS_RSS_MB
            print("  %-26s %9.2f %10s %-20s %-7s %s"
                  % (label, m.seconds, fmt_mb(m.rss_kb), "< %.0f s, < %.0f MB" % (STATUS_SECONDS, STATUS_RSS_MB),
                     verdict(met), m.times_text()))
            self.summary.add(label.replace("veska-cli ", "") + " (%d rows)" % count,
                             "%.2f s, %.1f MB" % (m.seconds, rss_mb),
                             "< %.0f s, < %.0f MB" % (STATUS_SECONDS, STATUS_RSS_MB), met)

    # ---- cancel latency ---------------------------------------------------

    def interrupt(self, argv, delay, from_walk):
        """Starts argv, sends SIGINT delay seconds after its start (or after its walk began);
        (latency or None, exit code, what happened)."""
        out_path = os.path.join(self.scratch, "cancel.out")
        with open(out_path, "wb") as out:
            watched = Watched(argv, out)
            if from_walk and not watched.walk_started.wait(120):
                watched.kill()
                return None, watched.code, "no progress line told when the walk began"
            time.sleep(delay)
            if not watched.running():
                return None, watched.code, "finished before the signal"
            sent = time.perf_counter()
            hashing_seen = watched.hashing_at is not None
            os.kill(watched.child.pid, signal.SIGINT)
            watched.wait()
            latency = time.perf_counter() - sent
        stdout = open(out_path, "rb").read().decode("utf-8", "replace")
        stderr = watched.text()
        at = "signal at +%.2f s" % (sent - watched.started)
        if watched.walk_at is not None:
            at += ", walk began +%.2f s" % (watched.walk_at - watched.started)
        at += ", hashing progress shown" if hashing_seen else ", no hashing progress yet"
        cancelled = re.search(r"Cancelled after (\d+) of (at least )?(\d+) files", stdout)
        if watched.code == -signal.SIGINT:
            where = "ended by SIGINT's default action, before veska-cli caught it"
        elif "Interrupted during the walk" in stderr:
            where = "stopped during the walk"
        elif cancelled and cancelled.group(2):
            where = "stopped during the walk, after %s of at least %s files" % (cancelled.group(1), cancelled.group(3))
        elif cancelled:
            where = "stopped after %s of %s files" % (cancelled.group(1), cancelled.group(3))
        elif "Processed" in stdout:
            where = "completed all the same"
        else:
            where = "printed no summary"
        return latency, watched.code, "%s (%s)" % (where, at)

    def cancel_case(self, label, argv, delay, before, from_walk=False, aim=None):
        """aim: (text every run that hit the phase aimed at shows, name of the phase)."""
        print("  %s: SIGINT %.2f s after %s" % (label, delay, "the walk began" if from_walk else "start"))
        latencies = []
        for _ in range(self.runs):
            before()
            latency, code, what = self.interrupt(argv, delay, from_walk)
            if latency is None:
                print("    not timed: %s, exit code %d" % (what, code))
                continue
            stopped = code in (128 + signal.SIGINT, -signal.SIGINT)
            fine = latency < CANCEL_SECONDS and stopped
            print("    %.3f s to exit, exit code %d, %s  %s" % (latency, code, what, verdict(fine)))
            latencies.append((latency, stopped, aim is not None and aim[0] in what))
        name = "cancel latency, " + label
        target = "< %.1f s" % CANCEL_SECONDS
        if not latencies:
            self.summary.skip(name, target, "not timed")
            return
        worst = max(l for l, _, _ in latencies)
        met = worst < CANCEL_SECONDS and all(stopped for _, stopped, _ in latencies)
        measured = "worst %.3f s of %d" % (worst, len(latencies))
        if aim:
            hits = sum(1 for _, _, hit in latencies if hit)
            measured += ", %d %s" % (hits, aim[1])
            if hits < len(latencies):
                print("    note: %d of %d runs stopped elsewhere than %s" % (len(latencies) - hits, len(latencies),
                                                                            aim[1]))
        self.summary.add(name, measured, target, met)

    def section_cancel(self):
        print("== Stop latency: time from SIGINT to the exit of veska-cli scan, each of %d runs" % self.runs)
        print("   (standard error on a terminal, whose progress line tells when the walk began and hashing showed)")
        db = os.path.join(self.work, "db", "cancel.db")
        fresh = lambda: remove_db(db)  # noqa: E731
        largest = max(self.args.scale_steps + [self.args.small_files])
        big = self.generated_tree(largest)
        delay = self.args.cancel_delay
        self.cancel_case("baseline of %s" % self.args.system_tree,
                         [self.cli, "scan", "--db", db, self.args.system_tree], delay, fresh)
        self.cancel_case("baseline of %d small files" % largest, [self.cli, "scan", "--db", db, big], delay, fresh)
        self.cancel_case("walk of %d small files" % largest, [self.cli, "scan", "--db", db, big],
                         self.args.walk_delay, fresh, from_walk=True, aim=("during the walk", "in the walk"))

        # The deletion pass looks at every stored path, wherever it lies: a scan
        # of a one-file root with a large database spends nearly all its time there,
        # between the start of the walk and the first progress bar.
        count, source = self.largest_db()
        tiny = os.path.join(self.work, "one-file")
        os.makedirs(tiny, exist_ok=True)
        with open(os.path.join(tiny, "only.dat"), "wb") as f:
            f.write(b"one file\n")
        pass_db = os.path.join(self.work, "db", "deletion-pass.db")
        copy = lambda: (remove_db(pass_db), shutil.copyfile(source, pass_db))  # noqa: E731
        argv = [self.cli, "scan", "--db", pass_db, tiny]
        label = "deletion pass over %d stored paths" % count
        copy()
        with open(os.devnull, "wb") as out:
            calibration = Watched(argv, out)
            calibration.wait()
        if calibration.walk_at is None or calibration.hashing_at is None:
            print("  %s: not timed, the progress line did not show when the walk began and hashing started" % label)
            self.summary.skip("cancel latency, " + label, "< %.1f s" % CANCEL_SECONDS, "not timed")
            return
        span = calibration.hashing_at - calibration.walk_at
        print("  (a one-file root with a copy of the %d-row database: %.2f s from the walk's start to the first "
              "progress bar, uninterrupted)" % (count, span))
        if span < 0.1:
            print("  %s: not timed, too short to hit" % label)
            self.summary.skip("cancel latency, " + label, "< %.1f s" % CANCEL_SECONDS, "too short to hit")
            return
        self.cancel_case(label, argv, span / 2, copy, from_walk=True,
                         aim=("no hashing progress yet", "before hashing"))

    # ---- files alike ------------------------------------------------------

    def section_identical(self):
        program = os.path.join(self.args.build_dir, "bench", "bench_identical")
        print("== Identical files: bench_identical, median of %d interleaved runs" % self.runs, flush=True)
        out = os.path.join(self.scratch, "identical.json")
        with open(out, "wb") as f:
            done = subprocess.run([program, "--benchmark_filter=" + self.args.identical_filter,
                                   "--benchmark_repetitions=%d" % self.runs,
                                   "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
                                  stdout=f)
        if done.returncode != 0:
            print("  bench_identical failed with exit code %d" % done.returncode)
            self.failures.append("bench_identical")
            return
        runs = json.load(open(out))["benchmarks"]
        # The median where there are repetitions, else the one run.
        aggregated = any(r.get("aggregate_name") == "median" for r in runs)
        seconds = {}
        for r in runs:
            if r.get("error_occurred"):
                print("  %s: %s" % (r["run_name"], r.get("error_message", "failed")))
                continue
            if aggregated and r.get("aggregate_name") != "median":
                continue
            _, situation, content, files = r["run_name"].split("/")[:4]
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[r["time_unit"]]
            seconds[(situation, int(files), content)] = r["real_time"] * scale
        order = ["baseline", "rescan", "steady", "moved"]
        for situation, files in sorted({(s, n) for s, n, _ in seconds},
                                       key=lambda k: (k[1], order.index(k[0]) if k[0] in order else 99)):
            base = seconds.get((situation, files, "distinct"))
            for content in ("distinct", "empty", "copies"):
                s = seconds.get((situation, files, content))
                if s is None:
                    continue
                ratio = "%6.2fx distinct" % (s / base) if base else ""
                print("  %-9s %6d %-9s %9.3f s %9.1f us/file  %s"
                      % (situation, files, content, s, s / files * 1e6, ratio))

    def finish(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


class Watched:
    """A veska-cli scan with its standard error on a terminal, so that its progress line
    tells when the walk began ("Scanning directory(s)") and when hashing showed progress."""

    WALK_MARK = b"Scanning directory(s)"
    HASHING_MARK = re.compile(rb"\] \d+/\d+\+? files")  # "N/M+": the walk still runs beside it

    def __init__(self, argv, out):
        master, slave = pty.openpty()
        self.started = time.perf_counter()
        self.child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=slave)
        os.close(slave)
        self.master = master
        self.buffer = bytearray()
        self.walk_at = None
        self.hashing_at = None
        self.walk_started = threading.Event()
        self.code = None
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:  # EIO once the child's side is closed
                break
            if not data:
                break
            now = time.perf_counter()
            self.buffer += data
            if self.walk_at is None and self.WALK_MARK in self.buffer:
                self.walk_at = now
                self.walk_started.set()
            if self.hashing_at is None and self.HASHING_MARK.search(self.buffer):
                self.hashing_at = now
        self.walk_started.set()  # wake a waiter: the walk never began

    def running(self):
        pid, status = os.waitpid(self.child.pid, os.WNOHANG)
        if pid == 0:
            return True
        self.finished(status)
        return False

    def wait(self):
        if self.code is None:
            _, status = os.waitpid(self.child.pid, 0)
            self.finished(status)

    def kill(self):
        if self.code is None:
            os.kill(self.child.pid, signal.SIGKILL)
            self.wait()

    def finished(self, status):
        self.code = self.child.returncode = os.waitstatus_to_exitcode(status)
        self.reader.join(5)
        os.close(self.master)

    def text(self):
        return bytes(self.buffer).decode("utf-8", "replace")


class Tree:
    """A tree and the list of the files veska-cli scans in it, as its walk takes them:
    regular files and links to regular files, a link to a directory not followed
    (a root given as a link is), dot-named entries below the root left out."""

    def __init__(self, root, list_base):
        self.root = os.path.abspath(root)
        self.key = re.sub(r"[^A-Za-z0-9]+", "-", self.root).strip("-") or "root"
        self.list0 = list_base + ".0"
        self.listnl = None
        self.files = 0
        self.mb = 0.0

    def list_files(self):
        subprocess.run(["find", "-H", self.root, "-mindepth", "1", "-name", ".*", "-prune", "-o", "(", "-type", "f",
                        "-o", "-type", "l", "-xtype", "f", ")", "-fprint0", self.list0], stderr=subprocess.DEVNULL)
        with open(self.list0, "rb") as f:
            names = f.read().split(b"\0")[:-1]
        size = 0
        for name in names:
            try:
                size += os.stat(name).st_size
            except OSError:
                pass
        self.mb = size / 1e6
        self.files = len(names)
        if not any(b"\n" in n for n in names):
            self.listnl = self.list0 + ".nl"
            with open(self.listnl, "wb") as f:
                f.write(b"".join(n + b"\n" for n in names))


def remove_db(db):
    for suffix in ("", "-journal", "-wal", "-shm"):
        try:
            os.remove(db + suffix)
        except FileNotFoundError:
            pass


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--cli", required=True)
    p.add_argument("--build-dir", required=True)
    p.add_argument("--bench-dir", required=True)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--system-tree", default="/usr/share")
    p.add_argument("--small-files", type=int, default=500000)
    p.add_argument("--scale-steps", default="50000 200000 1000000")
    p.add_argument("--sections", default="warm small scale cold status cancel identical")
    p.add_argument("--cancel-delay", type=float, default=1.0)
    p.add_argument("--walk-delay", type=float, default=0.2)
    p.add_argument("--identical-filter", default=".")
    args = p.parse_args()
    args.scale_steps = [int(s) for s in args.scale_steps.split()]
    if not args.scale_steps or min(args.scale_steps) <= 0 or args.small_files <= 0 or args.runs <= 0:
        sys.exit("scan-bench: RUNS, SMALL_FILES and every SCALE_STEPS entry must be positive")
    sections = args.sections.split()
    known = ["warm", "small", "scale", "cold", "status", "cancel", "identical"]
    unknown = [s for s in sections if s not in known]
    if unknown:
        sys.exit("scan-bench: unknown section(s) %s; known: %s" % (" ".join(unknown), " ".join(known)))

    bench = Bench(args)
    print("veska scan benchmark: %d run(s) each, %d cores, %s" % (args.runs, os.cpu_count(), args.cli))
    if "cold" in sections:
        print("  page cache: %s" % ("can be dropped" if not bench.cold_refusal
                                    else "cannot be dropped (%s): cold rows will be skipped" % bench.cold_refusal))
    sys.stdout.flush()
    try:
        for name in known:  # always in this order: status and cancel reuse what scale made
            if name in sections:
                getattr(bench, "section_" + name)()
                sys.stdout.flush()
    finally:
        bench.finish()
    bench.summary.print()
    if bench.failures:
        sys.exit("scan-bench: failed: %s" % ", ".join(bench.failures))


if __name__ == "__main__":
    main()
