#!/usr/bin/env python3
"""A whole quelm-su run beside the scripts an administrator would write with the same archivers.

    python3 bench/scripts.py --build BUILD_DIR [--runs 5] [--trees a,c] [--kinds arj,7z,tgz,zip]
                             [--dir /dev/shm] [--label tmpfs]

For each tree and kind, from the same archive each time (packed by quelm-su itself), alternated
runs of:
  - quelm-su, a whole run whose program (the host's `true`) changes nothing, packing anew
    (REPACK_UNCHANGED=YES), as the scripts do;
  - for ARJ and TGZ, the same run from the archive alone, as the scripts start (anew clean):
    the files the last run left and QUELM's record are removed before it, outside the timed
    part;
  - quelm-su, the same run as it is by default: the kept archive is put back;
  - quelm-su by default with a program that changes one file (the update of the kept archive);
  - the unpack command alone;
  - the safe script: list and test the archive, unpack, delete it, run the program, pack to a
    temporary name, test it, rename it into place, and for ZIP and 7ZP remove the files;
  - the unsafe script: unpack, delete the archive, run the program, pack with move.
Trees: (a) bench/make_tree.py's 2,000 files / 50 MB, (c) 100,000 small files in 1,000 folders of 100.
Minimum and median of the wall times, each quelm-su side's ratios to both scripts, and the cost
targets: a whole run against the safe script (of ARJ and TGZ, the anew clean side, which
starts as the script does), an unchanged run against the unpack command
alone, a one-change run against an unchanged one, and the update's repack step against a full
one (each repack step taken as the run's time beyond the unchanged run's).  Appends its tables
to bench/results.md (replacing earlier ones of the same label).  Normally started by bench/run.sh
(`make bench`).
"""

import argparse
import datetime
import os
import platform
import shlex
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
TREES = {"a": "(a) 2,000 files, 50 MB, in 143 folders",
         "c": "(c) 100,000 small files in 1,000 folders"}
BEGIN = "## Beside the safe and the unsafe script (bench/scripts.py)"
END = "<!-- end of bench/scripts.py -->"
# The program: changes nothing, unless the one-change side names a file for it to change.
PROGRAM = '#!/bin/sh\n[ -z "$QUELM_BENCH_CHANGE" ] || echo changed >> "$QUELM_BENCH_CHANGE"\n'
CHANGED = {"a": None, "c": "d0000/f0000000.dat"}  # (a): the first file in walk order
LEAVES_FILES = ("arj", "tgz")  # their packers leave the files in the work directory
# The quelm-su sides and the settings each runs with; "clean" is "anew" from the archive alone.
HOME_OF = {"anew": "anew", "clean": "anew", "default": "default", "one": "default"}

# {a}: the archive, {t}: the temporary archive beside the work directory, {p}: the program.
SAFE = {
    "arj": ["arj l {a}", "arj t {a}", "arj x -y {a}", "rm -f {a}", "./{p}",
            "arj a -r -y {t} '*'", "arj t {t}", "mv {t} {a}"],
    "7z": ["7z l {a}", "7z t {a}", "7z x -y {a}", "rm -f {a}", "./{p}", "7z a -y -snl {t}",
           "7z t {t}", "mv {t} {a}", "find . -mindepth 1 -maxdepth 1 ! -name {a} -exec rm -rf {{}} +"],
    "tgz": ["tar -tvzf {a}", "gzip -t {a}", "tar -xzf {a}", "rm -f {a}", "./{p}",
            "tar -czf {t} .", "gzip -t {t}", "mv {t} {a}"],
    "zip": ["unzip -l {a}", "unzip -tq {a}", "unzip -oq {a}", "rm -f {a}", "./{p}",
            "zip -qry {t} .", "unzip -tq {t}", "mv {t} {a}",
            "find . -mindepth 1 -maxdepth 1 ! -name {a} -exec rm -rf {{}} +"],
}
UNPACK = {
    "arj": ["arj x -y {a}"],
    "7z": ["7z x -y {a}"],
    "tgz": ["tar -xzf {a}"],
    "zip": ["unzip -oq {a}"],
}
UNSAFE = {
    "arj": ["arj x -y {a}", "rm -f {a}", "./{p}", "arj m -r -y {a} '*'"],
    "7z": ["7z x -y {a}", "rm -f {a}", "./{p}", "7z a -y -snl -sdel {a}"],
    "tgz": ["tar -xzf {a}", "rm -f {a}", "./{p}", "tar --remove-files -czf {t} * && mv {t} {a}"],
    "zip": ["unzip -oq {a}", "rm -f {a}", "./{p}", "zip -qmry {a} ."],
}


class Bench:
    def __init__(self, args):
        self.args = args
        self.quelm = os.path.join(os.path.abspath(args.build), "quelm-su")
        if not os.access(self.quelm, os.X_OK):
            raise SystemExit("bench: %s is missing" % self.quelm)
        self.root = tempfile.mkdtemp(prefix="quelm-bench-scripts-", dir=args.dir)
        self.bin = os.path.join(self.root, "bin") + "/"
        os.makedirs(self.bin)
        for program in ARCHIVERS:
            path = shutil.which(program)
            if not path:
                raise SystemExit("bench: %s is not along PATH" % program)
            os.symlink(path, self.bin + program)
        self.homes = {}
        for side, rebuild in (("anew", True), ("default", False)):
            home = os.path.join(self.root, "home-" + side) + "/"
            os.makedirs(home)
            with open(os.path.join(home, "quelm.rc"), "w", newline="") as f:
                f.write("[SCREEN]\r\nOPENING_TIME=0\r\nCLOSING_TIME=0\r\n\r\n[ARCHIVE]\r\n"
                        + "".join("DIR%d=%s\r\n" % (k, self.bin) for k in range(1, 5))
                        + ("REPACK_UNCHANGED=YES\r\n" if rebuild else "") + "\r\n")
            self.homes[side] = home
        self.work = os.path.join(self.root, "work")
        # Each quelm-su side keeps its own work directory from run to run, as a user's is: the
        # archive with the record QUELM keeps beside it.  The scripts start from the archive.
        self.works = {}
        self.rows = []

    def log(self, text):
        print(text, file=sys.stderr, flush=True)

    def make_tree(self, tree, which):
        path = os.path.join(self.root, "tree-" + which)
        if which == "a":
            os.makedirs(path)
            make_tree.build(path, 2000, 50_000_000, 1993)
        else:
            peak_memory.write_tree(path, 100_000, per_folder=100)
        program = os.path.join(path, "start")
        with open(program, "w") as f:
            f.write(PROGRAM)
        os.chmod(program, 0o755)
        if CHANGED[which] is None:
            first = None
            for top, dirs, files in os.walk(path):
                dirs.sort()
                files = sorted(f for f in files if f != "start")
                if files:
                    first = os.path.relpath(os.path.join(top, files[0]), path)
                    break
            self.changed = first
        else:
            self.changed = CHANGED[which]
        return path

    def quelm_run(self, code, side, work=None):
        work = work or self.work
        env = dict(os.environ, QUELM_HOME=self.homes[HOME_OF[side]])
        env.pop("COMSPEC", None)
        if side == "one":
            env["QUELM_BENCH_CHANGE"] = os.path.join(work, self.changed)
        return subprocess.run([self.quelm, "C:", work, "BENCH", code, "START"], env=env,
                              cwd=self.root, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.STDOUT).returncode

    def script(self, kind, suffix, steps):
        a = "BENCH" + suffix
        t = shlex.quote(os.path.join(self.root, "new" + suffix))
        lines = ["set -e", "cd " + shlex.quote(self.work)]
        lines += [s.format(a=a, t=t, p="start") + " >/dev/null" for s in steps]
        return ["/bin/sh", "-c", "\n".join(lines)]

    def archive_of(self, suffix, work=None):
        work = work or self.work
        names = [n for n in os.listdir(work) if n.lower() == "bench" + suffix]
        return os.path.join(work, names[0]) if names else None

    def quelm_side(self, side):
        return side in HOME_OF

    def sides(self, kind):
        sides = ["anew", "clean", "default", "one", "safe", "unsafe", "unpack"]
        return [s for s in sides if s != "clean" or kind in LEAVES_FILES]

    def one(self, kind, code, suffix, side, pristine):
        work = self.works.get(side, self.work)
        if not self.quelm_side(side):
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            shutil.copy2(pristine, os.path.join(work, "BENCH" + suffix))
        elif kind not in LEAVES_FILES or side == "clean":
            # What a kind that moves its files into the archive leaves: the archive and QUELM's
            # own record.  ARJ and TGZ leave the files too, and a user's next run finds them;
            # their clean side starts from the archive alone, as the scripts do.
            kept = () if side == "clean" else (".quelm-kept",)
            for name in os.listdir(work):
                if name.lower() != "bench" + suffix and name not in kept:
                    path = os.path.join(work, name)
                    if os.path.isdir(path) and not os.path.islink(path):
                        shutil.rmtree(path)
                    else:
                        os.remove(path)
        os.sync()
        start = time.perf_counter()
        if self.quelm_side(side):
            code_ok = self.quelm_run(code, side, work) == 0
        else:
            steps = {"safe": SAFE, "unsafe": UNSAFE, "unpack": UNPACK}[side][kind]
            code_ok = subprocess.run(self.script(kind, suffix, steps), cwd=self.root,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL).returncode == 0
        seconds = time.perf_counter() - start
        if not code_ok or (side != "unpack" and not self.archive_of(suffix, work)):
            raise SystemExit("bench: the %s side of %s left no archive" % (side, kind))
        return seconds

    def measure(self):
        wanted = [k for k in self.args.kinds.split(",") if k]
        for which in self.args.trees.split(","):
            tree = self.make_tree(None, which)
            for kind, code, suffix in KINDS:
                if wanted and kind not in wanted:
                    continue
                self.log("bench: scripts: tree %s, %s" % (which, kind))
                shutil.rmtree(self.work, ignore_errors=True)
                shutil.copytree(tree, self.work, symlinks=True)
                if self.quelm_run(code, "anew") != 0 or not self.archive_of(suffix):
                    raise SystemExit("bench: quelm-su did not pack tree %s as %s" % (which, kind))
                pristine = os.path.join(self.root, "pristine" + suffix)
                shutil.copy2(self.archive_of(suffix), pristine)
                sides = self.sides(kind)
                for side in sides:
                    if self.quelm_side(side):
                        work = self.works[side] = os.path.join(self.root, "work-" + side)
                        shutil.rmtree(work, ignore_errors=True)
                        shutil.copytree(tree, work, symlinks=True)
                        if self.quelm_run(code, side, work) != 0 or not self.archive_of(suffix, work):
                            raise SystemExit("bench: quelm-su did not pack tree %s as %s"
                                             % (which, kind))
                times = {side: [] for side in sides}
                for _ in range(self.args.runs):
                    for side in sides:
                        times[side].append(self.one(kind, code, suffix, side, pristine))
                self.rows.append((which, kind, times))
                os.remove(pristine)
                for work in self.works.values():
                    shutil.rmtree(work, ignore_errors=True)
                self.works = {}
            shutil.rmtree(tree)

    def write(self):
        def mm(values):
            if values is None:
                return "-"
            return "%.2f / %.2f s" % (min(values), statistics.median(values))

        def ratio(a, b):
            if a is None:
                return "-"
            return "%.2f / %.2f" % (min(a) / min(b), statistics.median(a) / statistics.median(b))

        def whole(t):
            # The whole run set against the safe script starts as the script does.
            return t["clean"] if "clean" in t else t["anew"]

        def beyond(side, t):
            # A side's time beyond the unchanged run's, neighbouring runs paired.
            return [x - y for x, y in zip(t[side], t["default"])]

        def target(name, a, b, goal):
            lo, mid = min(a) / min(b), statistics.median(a) / statistics.median(b)
            return "| %s | %.2f | %.2f | <= %.2f | %s |" % (
                name, lo, mid, goal, "yes" if mid <= goal else "**no**")

        label = self.args.label
        begin, end = BEGIN + (": " + label if label else ""), END.replace("-->", label + " -->")
        when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
        lines = [begin, "",
                 "%s, %s, %d cores, load average %s at the end; work directory under %s; %d runs "
                 "of each side, alternated, from the same archive (packed by quelm-su).  "
                 "Minimum / median of the wall times, and ratios of the minima / of the medians.  "
                 "Safe: list and test the archive, unpack, delete it, run the program, pack to a "
                 "temporary name, test it, rename it into place, remove the files (ZIP, 7ZP).  "
                 "Unsafe: unpack, delete, run, pack with move.  quelm-su anew: "
                 "REPACK_UNCHANGED=YES, it packs as the scripts do; default: the unchanged run "
                 "puts the kept archive back; one change: the default run with a program that "
                 "appends a line to one file; unpack: the unpack command alone.  The quelm-su "
                 "sides of ARJ and TGZ find the files the last run left, as a user's next run "
                 "does (an unchanged tree is not unpacked again), but for anew clean: the anew "
                 "run from the archive alone, the files and QUELM's record removed before it "
                 "(untimed); the others and the scripts start from the archive (7ZP and ZIP: "
                 "with QUELM's record)."
                 % (when, platform.node() or "this machine", os.cpu_count(),
                    "%.1f" % os.getloadavg()[0], self.args.dir or tempfile.gettempdir(),
                    self.args.runs), "",
                 "| tree | kind | quelm-su anew | anew clean | quelm-su default | one change "
                 "| safe script | unsafe script | unpack alone | anew / safe | anew clean / safe "
                 "| anew / unsafe | default / safe | default / unsafe |",
                 "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
        for which, kind, t in self.rows:
            clean = t.get("clean")
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |"
                         % (TREES[which].split(" ")[0], kind, mm(t["anew"]), mm(clean),
                            mm(t["default"]), mm(t["one"]), mm(t["safe"]), mm(t["unsafe"]),
                            mm(t["unpack"]), ratio(t["anew"], t["safe"]), ratio(clean, t["safe"]),
                            ratio(t["anew"], t["unsafe"]), ratio(t["default"], t["safe"]),
                            ratio(t["default"], t["unsafe"])))
        lines += ["", "The cost targets (ratio of the minima, of the medians; met by the median).  "
                  "The whole run of ARJ and TGZ is the anew clean side, which starts from the "
                  "archive alone as the safe script does; of 7ZP and ZIP the anew side, which "
                  "finds the archive and QUELM's record:",
                  "", "| target | min | median | goal | met |", "|---|---|---|---|---|"]
        for which, kind, t in self.rows:
            tree = TREES[which].split(" ")[0]
            lines.append(target("%s %s: whole run%s / safe script"
                                % (tree, kind, " (anew clean)" if "clean" in t else ""),
                                whole(t), t["safe"], 1.15))
            lines.append(target("%s %s: unchanged run / unpack alone" % (tree, kind),
                                t["default"], t["unpack"], 1.3))
            if which == "a":
                lines.append(target("%s %s: one change / unchanged run" % (tree, kind),
                                    t["one"], t["default"], 1.2))
            if which == "c" and kind in ("arj", "zip"):
                step, full = beyond("one", t), beyond("anew", t)
                lines.append("| %s %s: one change's repack step / a full one | %.2f | %.2f | "
                             "<= 0.10 | %s |" % (
                                 tree, kind, min(step) / min(full),
                                 statistics.median(step) / statistics.median(full),
                                 "yes" if statistics.median(step) / statistics.median(full)
                                 <= 0.10 else "**no**"))
        lines += ["", "Trees: " + "; ".join(TREES[w] for w in self.args.trees.split(",")) + ".",
                  "", "The scripts, `{a}` the archive, `{t}` the temporary archive beside the work "
                  "directory, each step's output to /dev/null, `set -e`:", ""]
        for kind, _, _ in KINDS:
            lines.append(("- %s safe: `%s`; unsafe: `%s`; unpack: `%s`" % (
                kind, "; ".join(SAFE[kind]), "; ".join(UNSAFE[kind]),
                "; ".join(UNPACK[kind]))).replace("{{}}", "{}"))
        lines += ["", end, ""]
        out = self.args.out
        text = open(out).read() if os.path.exists(out) else ""
        if begin + "\n" in text and end in text:
            text = text[:text.index(begin + "\n")] + text[text.index(end) + len(end):].lstrip("\n")
        with open(out, "w") as f:
            f.write(text.rstrip("\n") + "\n\n" + "\n".join(lines))
        print("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build directory holding quelm-su")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--trees", default="a,c", help="comma-separated subset of a,c")
    parser.add_argument("--kinds", default="", help="comma-separated subset of arj,7z,tgz,zip")
    parser.add_argument("--out", default=os.path.join(BENCH_DIR, "results.md"))
    parser.add_argument("--dir", default=None,
                        help="where the work directory lies (e.g. /dev/shm for tmpfs)")
    parser.add_argument("--label", default="", help="names this table, e.g. disk or tmpfs")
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
