#!/usr/bin/env python3
"""What a run that changes nothing costs, and what pigz saves TGZ.

    python3 bench/unchanged.py --build BUILD_DIR [--runs N] [--kinds arj,7z,tgz,zip]
                               [--tree a|c] [--shares 0.01,0.1,0.5]

On the benchmark's program tree (bench/make_tree.py), for each kind, in one work directory
whose archive QUELM packed itself:
  1. the repack step of a run whose program only reads (the kept archive goes back) against
     the repack step with REPACK_UNCHANGED=YES (packed anew), both from the end of the program
     to the end of quelm-su; and the whole runs;
  2. for TGZ, whole runs that pack anew with pigz beside tar and with gzip alone;
  3. a run whose program changes one file: the repack step that updates a copy of the kept
     archive (ARJ and ZIP) against the one that packs in full (the record removed before the
     run), and the whole run against an unchanged one; minimum and median;
     with --shares, the same repack steps of runs that change each share of the files (spread
     evenly over the sorted names); above the share of src/archive/kinds.cc's
     kUpdateMostChangedPercent both sides pack in full;
  4. a whole ZIP run whose program reads every file once, against mounting the same archive
     read-only with fuse-zip, running the same program in the mount and unmounting (when
     fuse-zip is installed and FUSE mounts work here).
Tree (a) is bench/make_tree.py's (--files, --bytes); tree (c) is 100,000 small files in
folders of 1,000 (bench/peak_memory.py's).  Medians of alternated runs.  Appends its table to
bench/results.md (replacing an earlier one).
Normally started by bench/run.sh (`make bench`) after bench/bench.py.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import make_tree  # noqa: E402
import peak_memory  # noqa: E402

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
KINDS = [("arj", "ARJ", ".arj"), ("7z", "7ZP", ".7z"), ("tgz", "TGZ", ".tgz"), ("zip", "ZIP", ".zip")]
ARCHIVERS = ["arj", "7z", "tar", "gzip", "zip", "unzip"]
GOAL_SHARE = 0.05

# The program notes the moment it ends; the repack step runs from then to quelm-su's end.
PROGRAM = 'date +%s%N > "$QUELM_BENCH_STAMP"\n'
# Reads every file once, as a program that loads all its data would.
READER = "find . -type f ! -path './.quelm*' -exec cat {} + > /dev/null\n"
# Appends a line to the share QUELM_BENCH_SHARE of the data files, spread evenly.
SHARE = ("find . -type f ! -path './.quelm*' ! -name '*.sh' ! -name start | sort | "
         "awk -v p=\"$QUELM_BENCH_SHARE\" 'int(NR*p) != int((NR-1)*p)' | "
         "while read -r f; do echo x >> \"$f\"; done\n" + PROGRAM)
SMALL_FILES = 100_000


def settings(archiver_dir, rebuild):
    return ("[SCREEN]\r\nOPENING_TIME=0\r\nCLOSING_TIME=0\r\n\r\n[ARCHIVE]\r\n"
            + "".join("DIR%d=%s\r\n" % (k, archiver_dir) for k in range(1, 5))
            + ("REPACK_UNCHANGED=YES\r\n" if rebuild else "") + "\r\n")


class Side:
    """One work directory and home directory, with its own settings."""

    def __init__(self, bench, name, archiver_dir, rebuild):
        self.bench = bench
        self.home = os.path.join(bench.root, name, "home") + "/"
        self.work = os.path.join(bench.root, name, "work")
        os.makedirs(self.home)
        with open(os.path.join(self.home, "quelm.rc"), "w", newline="") as f:
            f.write(settings(archiver_dir, rebuild))

    def start(self, code):
        """The tree in the work directory, packed by QUELM itself so that its method is known."""
        if os.path.exists(self.work):
            shutil.rmtree(self.work)
        shutil.copytree(self.bench.tree, self.work, symlinks=True)
        self.run(code)

    def run(self, code, program="STAMP", forget=False, share=None):
        """Whole seconds and the repack step's seconds of one run; with `forget`, the record
        of how the archive was packed goes first, so that the run packs in full; `share` is
        the share of the files that the program SHARE changes."""
        if forget:
            shutil.rmtree(os.path.join(self.work, ".quelm-kept"), ignore_errors=True)
        stamp = os.path.join(self.bench.root, "stamp")
        env = dict(os.environ, QUELM_HOME=self.home, QUELM_BENCH_STAMP=stamp)
        if share is not None:
            env["QUELM_BENCH_SHARE"] = str(share)
        env.pop("COMSPEC", None)
        os.sync()
        start = time.time_ns()
        if os.path.exists(stamp):
            os.remove(stamp)
        done = subprocess.run([self.bench.quelm, "C:", self.work, "BENCH", code, program],
                              env=env, cwd=self.bench.root, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        end = time.time_ns()
        if done.returncode != 0:
            raise SystemExit("bench: quelm-su exited with %d" % done.returncode)
        if not os.path.exists(stamp):
            return (end - start) / 1e9, None
        with open(stamp) as f:
            ended = int(f.read())
        return (end - start) / 1e9, (end - ended) / 1e9

    def archive(self, suffix):
        wanted = ("BENCH" + suffix).lower()
        for name in os.listdir(self.work):
            if name.lower() == wanted:
                return os.path.join(self.work, name)
        raise SystemExit("bench: no archive in " + self.work)


class Bench:
    def __init__(self, args):
        self.args = args
        self.quelm = os.path.join(os.path.abspath(args.build), "quelm-su")
        if not os.access(self.quelm, os.X_OK):
            raise SystemExit("bench: %s is missing" % self.quelm)
        self.root = tempfile.mkdtemp(prefix="quelm-bench-unchanged-")
        self.tree = os.path.join(self.root, "tree")
        # Two archiver directories of links: one with pigz beside tar, one without.
        self.with_pigz = os.path.join(self.root, "bin-pigz") + "/"
        self.gzip_only = os.path.join(self.root, "bin-gzip") + "/"
        self.pigz = shutil.which("pigz")
        for d, programs in ((self.with_pigz, ARCHIVERS + ["pigz"]), (self.gzip_only, ARCHIVERS)):
            os.makedirs(d)
            for program in programs:
                path = shutil.which(program)
                if path:
                    os.symlink(path, d + program)
        self.rows = []
        self.changed_rows = []
        self.share_rows = []

    def log(self, text):
        print(text, file=sys.stderr, flush=True)

    def make_tree(self):
        if self.args.tree == "c":
            peak_memory.write_tree(self.tree, SMALL_FILES)
        else:
            os.makedirs(self.tree)
            make_tree.build(self.tree, self.args.files, self.args.bytes, self.args.seed)
        for name, text in (("stamp.sh", PROGRAM), ("readall.sh", READER), ("share.sh", SHARE)):
            with open(os.path.join(self.tree, name), "w") as f:
                f.write(text)
        changed = sorted(os.path.relpath(os.path.join(d, f), self.tree)
                         for d, _, files in os.walk(self.tree) for f in files
                         if not f.endswith(".sh") and f != "start")[0]
        with open(os.path.join(self.tree, "change.sh"), "w") as f:
            f.write("echo changed >> '%s'\n" % changed + PROGRAM)

    def alternate(self, sides, code):
        """Median whole and repack-step seconds of each side, runs alternated."""
        times = {side: [] for side in sides}
        for _ in range(self.args.runs):
            for side in sides:
                times[side].append(side.run(code))
        return {side: (statistics.median(t[0] for t in runs), statistics.median(t[1] for t in runs))
                for side, runs in times.items()}

    def unchanged(self, kind, code, suffix):
        keep = Side(self, kind + "-keep", self.with_pigz, False)
        full = Side(self, kind + "-full", self.with_pigz, True)
        for side in (keep, full):
            side.start(code)
        before = os.stat(keep.archive(suffix)).st_mtime_ns
        medians = self.alternate([keep, full], code)
        kept = os.stat(keep.archive(suffix)).st_mtime_ns == before
        (keep_whole, keep_step), (full_whole, full_step) = medians[keep], medians[full]
        share = keep_step / full_step
        self.log("bench: %s unchanged: repack step %.1f ms against %.1f ms (%.1f%%), whole run "
                 "%.3f s against %.3f s" % (kind, keep_step * 1e3, full_step * 1e3, share * 100,
                                            keep_whole, full_whole))
        self.rows.append(
            "| %s | %s bytes | %.1f ms | %.1f ms | %.1f%% | %s | %.3f s | %.3f s | %s |" % (
                kind, format(os.path.getsize(keep.archive(suffix)), ","), keep_step * 1e3,
                full_step * 1e3, share * 100, "yes" if share < GOAL_SHARE else "no", keep_whole,
                full_whole, "yes" if kept else "no"))
        for side in (keep, full):
            shutil.rmtree(os.path.dirname(side.work))

    def changed_one(self, kind, code, suffix):
        """One changed file: updated against packed in full, and against an unchanged run."""
        update = Side(self, kind + "-update", self.with_pigz, False)
        full = Side(self, kind + "-changed-full", self.with_pigz, False)
        still = Side(self, kind + "-still", self.with_pigz, False)
        for side in (update, full, still):
            side.start(code)
        runs = {"update": [], "full": [], "still": []}
        for _ in range(self.args.runs):
            runs["update"].append(update.run(code, "CHANGE"))
            runs["full"].append(full.run(code, "CHANGE", forget=True))
            runs["still"].append(still.run(code))

        def figures(name, which):
            values = [r[which] for r in runs[name]]
            return min(values), statistics.median(values)

        up_step, full_step = figures("update", 1), figures("full", 1)
        up_whole, still_whole = figures("update", 0), figures("still", 0)
        self.log("bench: %s one changed file: repack step %.3f s against %.3f s in full, whole "
                 "run %.3f s against %.3f s unchanged (medians)"
                 % (kind, up_step[1], full_step[1], up_whole[1], still_whole[1]))
        self.changed_rows.append(
            "| %s | %.3f / %.3f s | %.3f / %.3f s | %.2f / %.2f | %.3f / %.3f s | %.3f / %.3f s "
            "| %.2f / %.2f |" % (
                kind, up_step[0], up_step[1], full_step[0], full_step[1],
                up_step[0] / full_step[0], up_step[1] / full_step[1], up_whole[0], up_whole[1],
                still_whole[0], still_whole[1], up_whole[0] / still_whole[0],
                up_whole[1] / still_whole[1]))
        for side in (update, full, still):
            shutil.rmtree(os.path.dirname(side.work))

    def changed_shares(self, kind, code):
        """For each share of the files changed: the repack step updated against packed in
        full, minimum of the runs."""
        update = Side(self, kind + "-share-update", self.with_pigz, False)
        full = Side(self, kind + "-share-full", self.with_pigz, False)
        for side in (update, full):
            side.start(code)
        cells = []
        for share in self.shares:
            up, whole = [], []
            for _ in range(self.args.runs):
                up.append(update.run(code, "SHARE", share=share)[1])
                whole.append(full.run(code, "SHARE", forget=True, share=share)[1])
            self.log("bench: %s %g of the files changed: repack step %.3f s updated, %.3f s in "
                     "full (minima)" % (kind, share, min(up), min(whole)))
            cells.append("%.2f" % (min(up) / min(whole)))
        self.share_rows.append("| %s, update / full | %s |" % (kind, " | ".join(cells)))
        for side in (update, full):
            shutil.rmtree(os.path.dirname(side.work))

    def pigz_runs(self):
        if not self.pigz:
            self.pigz_row = "pigz is not installed: not measured."
            return
        fast = Side(self, "tgz-pigz", self.with_pigz, True)
        slow = Side(self, "tgz-gzip", self.gzip_only, True)
        for side in (fast, slow):
            side.start("TGZ")
        medians = self.alternate([fast, slow], "TGZ")
        (fast_whole, fast_step), (slow_whole, slow_step) = medians[fast], medians[slow]
        self.log("bench: tgz pigz %.3f s (repack %.3f s), gzip %.3f s (repack %.3f s)"
                 % (fast_whole, fast_step, slow_whole, slow_step))
        self.pigz_row = (
            "| tgz, packed anew every run | %.3f s | %.3f s | %.2f | %.3f s | %.3f s | %.2f |"
            % (fast_whole, slow_whole, fast_whole / slow_whole, fast_step, slow_step,
               fast_step / slow_step))

    def mounted_runs(self):
        """A whole unchanged ZIP run against a read-only mount, both reading every file."""
        fuse_zip, unmount = shutil.which("fuse-zip"), shutil.which("fusermount")
        if not fuse_zip or not unmount or not os.path.exists("/dev/fuse"):
            self.mount_row = "fuse-zip or FUSE is not available here: not measured."
            return
        side = Side(self, "zip-read", self.with_pigz, False)
        side.start("ZIP")
        side.run("ZIP", "READALL")  # unpacked once more, kept and put back from now on
        archive = side.archive(".zip")
        mount = os.path.join(self.root, "mount")
        os.makedirs(mount)

        def mounted():
            os.sync()
            start = time.time_ns()
            if subprocess.run([fuse_zip, "-r", archive, mount]).returncode != 0:
                return None
            subprocess.run(["/bin/sh", os.path.join(mount, "readall.sh")], cwd=mount, check=True)
            subprocess.run([unmount, "-u", mount], check=True)
            return (time.time_ns() - start) / 1e9

        ours, theirs = [], []
        for _ in range(self.args.runs):
            ours.append(side.run("ZIP", "READALL")[0])
            t = mounted()
            if t is None:
                self.mount_row = "fuse-zip is installed, but FUSE mounts fail here: not measured."
                return
            theirs.append(t)
        a, b = statistics.median(ours), statistics.median(theirs)
        self.log("bench: zip read-only run %.3f s, mounted %.3f s" % (a, b))
        self.mount_row = ("| zip, the program reads every file once | %.3f s | %.3f s | %.2f |"
                          % (a, b, a / b))

    def report(self):
        # One section for each kind of file system the runs were measured on (TMPDIR decides).
        where = subprocess.run(["stat", "-f", "-c", "%T", self.root], capture_output=True,
                               text=True).stdout.strip() or "unknown"
        mounted = subprocess.run(["findmnt", "-n", "-o", "OPTIONS", "-T", self.root],
                                 capture_output=True, text=True).stdout.strip()
        begin, end = "<!-- unchanged runs on %s -->" % where, "<!-- end of unchanged runs on %s -->" % where
        tree = ("%s small files" % format(SMALL_FILES, ",") if self.args.tree == "c" else
                "%d files, %s bytes" % (self.args.files, format(self.args.bytes, ",")))
        if self.args.tree == "c":
            begin, end = (mark.replace(" on ", " of tree (c) on ") for mark in (begin, end))
        lines = [begin, "",
                 "## Runs that change nothing, and pigz for TGZ, on %s (bench/unchanged.py)" % where,
                 "", "Mount options: `%s`." % (mounted or "unknown"), "",
                 "The same tree (%s), in one work directory per side whose "
                 "archive quelm-su packed itself first; a program that only reads "
                 "(`stamp.sh` notes when it ends).  The repack step runs from the end of the "
                 "program to the end of quelm-su.  Medians of %d alternated runs; %d cores."
                 % (tree, self.args.runs, os.cpu_count()), "",
                 "| kind | archive | repack step, kept archive put back | repack step, "
                 "REPACK_UNCHANGED=YES | share | under 5% | whole run, put back | whole run, "
                 "packed anew | archive's modification time kept |",
                 "|---|---|---|---|---|---|---|---|---|"] + self.rows + [
                 "", "| TGZ | whole run, pigz beside tar | whole run, gzip | ratio | repack "
                 "step, pigz | repack step, gzip | ratio |", "|---|---|---|---|---|---|---|",
                 self.pigz_row, "",
                 "A program that appends a line to one file (load average %s at the end).  "
                 "Minimum / median of %d runs of each, alternated; packed in full: the same "
                 "run with the record of how the archive was packed removed first."
                 % ("%.1f" % os.getloadavg()[0], self.args.runs), "",
                 "| kind | repack step, copy of the kept archive updated | repack step, packed "
                 "in full | ratio | whole run, one file changed | whole run, unchanged | "
                 "ratio |", "|---|---|---|---|---|---|---|"] + self.changed_rows + [""]
        if self.share_rows:
            lines += ["A program that appends a line to a share of the files, spread evenly over "
                      "their sorted names: the repack step updated against packed in full, "
                      "minima of %d runs." % self.args.runs, "",
                      "| share of the files | %s |" % " | ".join("%g %%" % (100 * s)
                                                                 for s in self.shares),
                      "|---|%s" % ("---|" * len(self.shares))] + self.share_rows + [""]
        lines += ["| a run that changes nothing | quelm-su, kept archive put back | "
                  "fuse-zip -r, the program in the mount, fusermount -u | ratio |",
                  "|---|---|---|---|", self.mount_row, "", end, ""]
        out = self.args.out
        text = open(out).read() if os.path.exists(out) else ""
        if begin in text and end in text:
            text = text[:text.index(begin)] + text[text.index(end) + len(end):].lstrip("\n")
        with open(out, "w") as f:
            f.write(text.rstrip("\n") + "\n\n" + "\n".join(lines))
        print("\n".join(lines))

    def run(self):
        try:
            self.make_tree()
            wanted = [k for k in self.args.kinds.split(",") if k]
            self.shares = [float(s) for s in self.args.shares.split(",") if s]
            for kind, code, suffix in KINDS:
                if not wanted or kind in wanted:
                    self.unchanged(kind, code, suffix)
                    self.changed_one(kind, code, suffix)
                    if self.shares and kind in ("arj", "7z", "zip"):
                        self.changed_shares(kind, code)
            self.pigz_runs()
            self.mounted_runs()
            self.report()
        finally:
            if not self.args.keep:
                shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--kinds", default="")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--bytes", type=int, default=50_000_000)
    parser.add_argument("--seed", type=int, default=1993)
    parser.add_argument("--tree", choices=["a", "c"], default="a")
    parser.add_argument("--shares", default="",
                        help="shares of the files to change, e.g. 0.01,0.1,0.25,0.5")
    parser.add_argument("--out", default=os.path.join(BENCH_DIR, "results.md"))
    parser.add_argument("--keep", action="store_true")
    Bench(parser.parse_args()).run()


if __name__ == "__main__":
    main()
