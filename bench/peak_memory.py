#!/usr/bin/env python3
"""quelm-su's own peak resident memory in whole runs with many files in the work directory.

    python3 bench/peak_memory.py --build BUILD_DIR [--files 100000,1000000] [--kinds arj,7z,tgz,zip]

For each size, a tree of that many small files in folders of 1,000 (and the program, the
host's `true`), and for each kind: a run that packs the tree from the work directory (no
archive yet), then a whole run that unpacks it, runs the program and packs it anew
(REPACK_UNCHANGED=YES, so that every step runs: the unpacking's proof, the packing, the
packing's proof reading every entry's data, the removals).  quelm-su's own peak is measured by
bench/peak_rss.cc, preloaded into it (VmHWM at its end: the archivers are not counted).
Appends its table to bench/results.md (replacing an earlier one).  Normally started by
bench/run.sh (`make bench`).
"""

import argparse
import datetime
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
KINDS = [("arj", "ARJ", ".arj"), ("7z", "7ZP", ".7z"), ("tgz", "TGZ", ".tgz"), ("zip", "ZIP", ".zip")]
ARCHIVERS = ["arj", "7z", "tar", "gzip", "pigz", "zip", "unzip"]
GOAL_KB = 8 * 1024
BEGIN = "## Peak memory with many files (bench/peak_memory.py)"
END = "<!-- end of bench/peak_memory.py -->"


def write_tree(out_dir, files, per_folder=1000):
    """`files` files of 1 to 64 bytes in folders of `per_folder`, and the program at the top."""
    os.makedirs(out_dir)
    for i in range(files):
        folder = os.path.join(out_dir, "d%04d" % (i // per_folder))
        if i % per_folder == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, "f%07d.dat" % i), "w") as f:
            f.write("x" * (1 + i % 64))
    shutil.copy(shutil.which("true"), os.path.join(out_dir, "start"))


class Bench:
    def __init__(self, args):
        self.args = args
        build = os.path.abspath(args.build)
        self.quelm = os.path.join(build, "quelm-su")
        self.peak = os.path.join(build, "libquelm_bench_peak.so")
        for path in (self.quelm, self.peak):
            if not os.path.exists(path):
                raise SystemExit("bench: %s is missing: build it with bench/run.sh" % path)
        self.root = tempfile.mkdtemp(prefix="quelm-bench-peak-")
        self.home = os.path.join(self.root, "home") + "/"
        self.bin = os.path.join(self.root, "bin") + "/"
        os.makedirs(self.home)
        os.makedirs(self.bin)
        for program in ARCHIVERS:
            path = shutil.which(program)
            if path:
                os.symlink(path, self.bin + program)
        with open(os.path.join(self.home, "quelm.rc"), "w", newline="") as f:
            f.write("[SCREEN]\r\nOPENING_TIME=0\r\nCLOSING_TIME=0\r\n\r\n[ARCHIVE]\r\n"
                    + "".join("DIR%d=%s\r\n" % (k, self.bin) for k in range(1, 5))
                    + "REPACK_UNCHANGED=YES\r\n\r\n")
        self.rows = []

    def log(self, text):
        print(text, file=sys.stderr, flush=True)

    def run(self, work, code):
        """quelm-su's peak resident memory in KiB and the wall seconds of one run."""
        out = os.path.join(self.root, "peak")
        if os.path.exists(out):
            os.remove(out)
        env = dict(os.environ, QUELM_HOME=self.home, QUELM_BENCH_PEAK=out, LD_PRELOAD=self.peak)
        env.pop("COMSPEC", None)
        start = time.perf_counter()
        done = subprocess.run([self.quelm, "C:", work, "BENCH", code, "START"], env=env,
                              cwd=self.root, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.STDOUT)
        seconds = time.perf_counter() - start
        if done.returncode != 0 or not os.path.exists(out):
            raise SystemExit("bench: quelm-su %s in %s ended with %d" % (code, work, done.returncode))
        with open(out) as f:
            return int(f.read()), seconds

    def measure(self):
        wanted = [k for k in self.args.kinds.split(",") if k]
        for files in (int(n) for n in self.args.files.split(",")):
            tree = os.path.join(self.root, "tree")
            self.log("bench: peak memory: writing %s files" % "{:,}".format(files))
            write_tree(tree, files)
            for kind, code, suffix in KINDS:
                if wanted and kind not in wanted:
                    continue
                work = os.path.join(self.root, "work")
                shutil.copytree(tree, work)
                self.log("bench: peak memory: %s, %s files, packing" % (kind, files))
                packing = self.run(work, code)
                if not any(n.lower() == "bench" + suffix for n in os.listdir(work)):
                    raise SystemExit("bench: no %s archive after packing" % kind)
                self.log("bench: peak memory: %s, %s files, whole run" % (kind, files))
                whole = self.run(work, code)
                self.rows.append((files, kind, packing, whole))
                shutil.rmtree(work)
            shutil.rmtree(tree)

    def write(self):
        def mb(kb):
            return "%.1f MB" % (kb / 1024)

        when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
        load = "%.1f" % os.getloadavg()[0]
        lines = [BEGIN, "",
                 "%s, %s, %d cores, load average %s at the end.  quelm-su's own peak resident "
                 "memory (VmHWM at its end, the archivers not counted), in a run that packs "
                 "the work directory and in a whole run that unpacks, runs `true` and packs "
                 "anew; small files in folders of 1,000.  Goal: under 8 MB."
                 % (when, platform.node() or "this machine", os.cpu_count(), load), "",
                 "| files | kind | packing: peak | packing: wall | whole run: peak | whole run: "
                 "wall | under 8 MB |", "|---|---|---|---|---|---|---|"]
        for files, kind, (pk, ps), (wk, ws) in self.rows:
            lines.append("| {:,} | {} | {} | {:.1f} s | {} | {:.1f} s | {} |".format(
                files, kind, mb(pk), ps, mb(wk), ws, "yes" if max(pk, wk) < GOAL_KB else "no"))
        lines += ["", END, ""]
        out = self.args.out
        text = open(out).read() if os.path.exists(out) else ""
        if BEGIN in text and END in text:
            text = text[:text.index(BEGIN)] + text[text.index(END) + len(END):].lstrip("\n")
        with open(out, "w") as f:
            f.write(text.rstrip("\n") + "\n\n" + "\n".join(lines))
        print("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build directory holding quelm-su")
    parser.add_argument("--files", default="100000,1000000", help="comma-separated tree sizes")
    parser.add_argument("--kinds", default="arj,7z,tgz,zip", help="comma-separated subset")
    parser.add_argument("--out", default=os.path.join(BENCH_DIR, "results.md"))
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    bench = Bench(args)
    try:
        bench.measure()
        bench.write()
    finally:
        if not args.keep:
            shutil.rmtree(bench.root, ignore_errors=True)


if __name__ == "__main__":
    main()
