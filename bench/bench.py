#!/usr/bin/env python3
"""What a run of quelm-su costs beside the archivers alone.

    python3 bench/bench.py --build BUILD_DIR [--runs N] [--kinds arj,7z,tgz,zip]

Measures, on a generated program tree (bench/make_tree.py):
  1. for each archive kind, a whole run of quelm-su with both screen times 0 (listing,
     unpacking, a program that exits at once, repacking) against two plain shell scripts: the
     replay, which runs the same archiver command lines itself and does the steps between them
     (moving the unpacked files into place, renaming the new archive, removing what was packed),
     and the minimal script a user would write without QUELM (unzip -o; rm; run; zip -rm and
     its equivalent per kind): medians of alternated runs and their ratios;
  2. a run that finds nothing to do (no arguments, standard input at its end) and the peak
     resident memory of quelm-su;
  3. the bytes the terminal gets for a full message screen and for a redraw of it;
  4. the peak resident memory of quelm-su while it reads a large archiver listing: a real
     unzip listing of 100,000 entries, and a stand-in listing of 1,000,000 lines;
  5. quelm-su's own processor time in whole runs of trees of up to 100,000 small files,
     50,000 of them in one folder.
Prints one table and writes it, with the machine and the details, to bench/results.md.
Normally started by bench/run.sh (`make bench`).
"""

import argparse
import datetime
import json
import os
import platform
import pty
import re
import resource
import select
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import make_tree  # noqa: E402

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(BENCH_DIR)

# kind name, kind code on the command line, archive suffix.
KINDS = [("arj", "ARJ", ".arj"), ("7z", "7ZP", ".7z"), ("tgz", "TGZ", ".tgz"), ("zip", "ZIP", ".zip")]
ARCHIVERS = ["arj", "7z", "tar", "gzip", "zip", "unzip"]
ARCHIVE_BASE = "BENCH"
PROGRAM = "START"

# Trees of many small files for quelm-su's own processor time: label, files, folders.
MANY_TREES = [("10 files", 10, 1),
              ("10,000 files in 100 folders", 10_000, 100),
              ("50,000 files in one folder", 50_000, 1),
              ("100,000 files in 1,000 folders", 100_000, 1_000)]
GOAL_OWN_MS_PER_10K = 2.0
GOAL_OWN_MS_ONE_FOLDER = 57.0
# The system calls counted per file in the traced run of part 5, by kind.
SYSCALL_KINDS = [("stat", ("newfstatat", "statx", "lstat", "stat", "fstatat64", "lstat64",
                           "stat64")),
                 ("rename", ("rename", "renameat", "renameat2")),
                 ("remove", ("unlink", "unlinkat", "rmdir")),
                 ("list", ("getdents64", "getdents"))]

GOAL_RATIO = 1.05
GOAL_MINIMAL_RATIO = 1.30

# The minimal script of each kind: unpack, delete the archive, run the program, pack (moving
# the files where the kind's packing in QUELM moves them).
MINIMAL = {
    "arj": ["arj x -y {a}", "rm -f {a}", "./{p}", "arj a -r -y {a} '*'"],
    "7z": ["7z x -y {a}", "rm -f {a}", "./{p}", "7z a -y -snl -sdel {a}"],
    "tgz": ["tar -xzf {a}", "rm -f {a}", "./{p}", "tar --exclude={a} -czf {a} ."],
    "zip": ["unzip -o {a}", "rm -f {a}", "./{p}", "zip -mry {a} ."],
}
GOAL_STARTUP_MS = 20.0
GOAL_RSS_KB = 8 * 1024
GOAL_FULL_SCREEN_BYTES = 8 * 1024
GOAL_REDRAW_BYTES = 100
MEMORY_ENTRIES = 100_000
MEMORY_LISTING_LINES = 1_000_000


def fixed_texts(header):
    """The fixed texts of one of src/texts/*.h, by name."""
    with open(os.path.join(SOURCE_DIR, "src", "texts", header)) as f:
        return dict(re.findall(r'inline constexpr Fixed (\w+)\{"((?:[^"\\]|\\.)*)"\}', f.read()))


def settings_text(archiver_dir):
    """The settings file of the runs: no opening or closing screen, the archivers in
    `archiver_dir`, the listing-based disk space check.  Headers and keys are the program's
    own texts."""
    t = fixed_texts("settings.h")
    try:
        sep = t["settings_separator"]
        lines = [t["screen_times_header"],
                 t["opening_screen_key"] + sep + "0",
                 t["closing_screen_key"] + sep + "0",
                 "",
                 t["archivers_header"],
                 t["use_archive_listing_key"] + sep + t["affirmative_word"]]
        lines += [t["archiver_dir_%d_key" % n] + sep + archiver_dir for n in range(1, 5)]
        lines += [""]
    except KeyError as missing:
        raise SystemExit("bench: src/texts/settings.h has no text %s" % missing)
    return "\r\n".join(lines) + "\r\n"


def settings_file_name():
    return fixed_texts("settings.h").get("settings_file_name", "quelm.rc")


def shim_text(real, log_dir):
    """An archiver stand-in for the recording runs: notes the command line, the directory, the
    standard output and the memory of quelm-su (its parent), then becomes the real archiver."""
    return """#!/bin/sh
n=$(date +%s%N).$$
printf '%s\\0' "$0" "$@" > {log}/$n.argv
pwd > {log}/$n.cwd
out=$(readlink /proc/$$/fd/1)
echo "$out" > {log}/$n.out
cat /proc/$PPID/status > {log}/$n.parent
cat /proc/$PPID/schedstat > {log}/$n.cpu 2>/dev/null
for a in "$@"; do
  case "$a" in '!'*) [ -f "${{a#!}}" ] && cp "${{a#!}}" {log}/$n.list ;; esac
done
exec {real} "$@"
""".format(log=shlex.quote(log_dir), real=shlex.quote(real))


def write_many_files(out_dir, files, folders):
    """`files` files of 1 to 64 bytes spread over `folders` folders (one: all at the top),
    named in lower case as unpacked DOS programs often are, and the program at the top."""
    os.makedirs(out_dir)
    for i in range(files):
        folder = out_dir if folders == 1 else os.path.join(out_dir, "d%04d" % (i % folders))
        if i < folders:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%06d.dat" % i), "w") as f:
            f.write("x" * (1 + i % 64))
    program = os.path.join(out_dir, PROGRAM.lower())
    shutil.copy(shutil.which("true"), program)
    os.chmod(program, 0o755)


def own_cpu_run(argv, env, cwd, stdout=subprocess.DEVNULL):
    """Runs argv to its end and gives its own processor time over the whole run, its children
    not counted: read from /proc once it has exited but before it is reaped.  The total is the
    scheduler's nanoseconds (schedstat); the kernel's user/system split is sampled by ticks, so
    user and system are the total split in proportion to the ticks, or None when no tick fell
    in the run.  Raises SystemExit when the program does not exit with 0."""
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.STDOUT)
    try:
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        with open("/proc/%d/schedstat" % proc.pid) as f:
            total_ms = int(f.read().split()[0]) / 1e6
        with open("/proc/%d/stat" % proc.pid) as f:
            # The name in brackets may hold spaces and brackets: the fields follow the last one.
            fields = f.read().rsplit(")", 1)[1].split()
        utime, stime = int(fields[11]), int(fields[12])
    finally:
        returncode = proc.wait()
    if returncode != 0:
        raise SystemExit("bench: %s exited with %d" % (argv[0], returncode))
    ticks = utime + stime
    return {"total_ms": total_ms,
            "user_ms": total_ms * utime / ticks if ticks else None,
            "system_ms": total_ms * stime / ticks if ticks else None,
            "utime_ticks": utime, "stime_ticks": stime}


def strace_counts(path):
    """System call counts by name from the table of `strace -c -o path`."""
    counts = {}
    for line in open(path):
        parts = line.split()
        # % time, seconds, usecs/call, calls, [errors], syscall
        if len(parts) in (5, 6) and parts[3].isdigit() and parts[-1] != "total":
            counts[parts[-1]] = counts.get(parts[-1], 0) + int(parts[3])
    return counts


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.quelm = os.path.join(self.build, "quelm-su")
        self.spawn = os.path.join(self.build, "quelm_bench_spawn")
        self.screen = os.path.join(self.build, "quelm_bench_screen")
        for program in (self.quelm, self.spawn, self.screen):
            if not os.access(program, os.X_OK):
                raise SystemExit("bench: %s is missing: build it with bench/run.sh" % program)
        self.real = {name: shutil.which(name) for name in ARCHIVERS}
        missing = [name for name, path in self.real.items() if not path]
        if missing:
            raise SystemExit("bench: not found along PATH: " + " ".join(missing))
        # The settings name one directory for every archiver.
        dirs = {os.path.dirname(path) for path in self.real.values()}
        if len(dirs) != 1:
            raise SystemExit("bench: the archivers are not in one directory: %s" % self.real)
        self.archiver_dir = dirs.pop() + "/"
        self.root = tempfile.mkdtemp(prefix="quelm-bench-")
        self.tree = os.path.join(self.root, "tree")
        self.work = os.path.join(self.root, "work")
        self.home = os.path.join(self.root, "home") + "/"
        self.shims = os.path.join(self.root, "shims") + "/"
        self.pristine = os.path.join(self.root, "pristine")
        self.results = {"kinds": {}}
        self.load_start = os.getloadavg()
        for d in (self.home, self.shims, self.pristine):
            os.makedirs(d)

    # ---------------------------------------------------------------- helpers

    def log(self, text):
        print(text, file=sys.stderr, flush=True)

    def env(self, **extra):
        env = dict(os.environ)
        env.pop("COMSPEC", None)
        env["QUELM_HOME"] = self.home
        env.update(extra)
        return env

    def write_settings(self, archiver_dir):
        with open(os.path.join(self.home, settings_file_name()), "w", newline="") as f:
            f.write(settings_text(archiver_dir))

    def fresh_work(self, archive=None, with_tree=False):
        if os.path.exists(self.work):
            shutil.rmtree(self.work)
        if with_tree:
            shutil.copytree(self.tree, self.work, symlinks=True)
        else:
            os.makedirs(self.work)
        if archive:
            shutil.copy2(archive, self.work)
        # Write back what the last run and this preparation left dirty, so that it is not
        # written out during the timed run.
        os.sync()

    def quelm_args(self, code):
        return [self.quelm, "C:", self.work, ARCHIVE_BASE, code, PROGRAM]

    def timed(self, argv, env=None, stdout=subprocess.DEVNULL):
        """Wall seconds and CPU seconds (user + system, the children included) of one run."""
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        done = subprocess.run(argv, env=env, cwd=self.root, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.STDOUT)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if done.returncode != 0:
            raise SystemExit("bench: %s exited with %d" % (argv[0], done.returncode))
        return wall, cpu

    def find_archive(self, suffix):
        """The archive in the work directory, whatever the case of its name."""
        wanted = (ARCHIVE_BASE + suffix).lower()
        for name in os.listdir(self.work):
            if name.lower() == wanted and os.path.isfile(os.path.join(self.work, name)):
                return os.path.join(self.work, name)
        return None

    def leftover_listings(self):
        return [n for n in os.listdir(self.home) if n.lower().endswith(".lst")]

    # ---------------------------------------------------------------- the tree

    def make_tree(self):
        self.log("bench: writing the program tree (%d files, %d bytes, seed %d)"
                 % (self.args.files, self.args.bytes, self.args.seed))
        os.makedirs(self.tree)
        info = make_tree.build(self.tree, self.args.files, self.args.bytes, self.args.seed)
        # The program that exits at once: a native program, the host's `true`.
        program = os.path.join(self.tree, PROGRAM.lower())
        shutil.copy(shutil.which("true"), program)
        os.chmod(program, 0o755)
        info["program"] = "%s (a copy of %s, %d bytes)" % (
            PROGRAM.lower(), shutil.which("true"), os.path.getsize(program))
        self.results["tree"] = info

    # ---------------------------------------------------------------- 1. whole runs

    def record(self, kind, code, suffix, label=""):
        """Two runs through the archiver stand-ins: the first packs the tree into the archive
        (nothing to unpack yet), the second is a whole run whose command lines the bare
        script replays.  Gives the pristine archive, its name, the calls of the second run
        and quelm-su's own processor time over the second run (own_cpu_run)."""
        log_dir = os.path.join(self.root, "log-" + kind + label)
        os.makedirs(log_dir)
        for name in ARCHIVERS:
            path = os.path.join(self.shims, name)
            with open(path, "w") as f:
                f.write(shim_text(self.real[name], log_dir))
            os.chmod(path, 0o755)
        # TGZ packs through pigz when it is beside tar: the recorded run has it too, unlogged
        # (tar starts it, not quelm-su).
        pigz = os.path.join(self.archiver_dir, "pigz")
        if os.access(pigz, os.X_OK) and not os.path.lexists(os.path.join(self.shims, "pigz")):
            os.symlink(pigz, os.path.join(self.shims, "pigz"))
        self.write_settings(self.shims)
        self.fresh_work(with_tree=True)
        output = os.path.join(self.root, "first-%s.txt" % kind)
        with open(output, "w") as out:
            self.timed(self.quelm_args(code), env=self.env(), stdout=out)
        made = self.find_archive(suffix)
        if not made:
            raise SystemExit("bench: the first %s run made no archive; its screens are in %s"
                             % (kind, output))
        archive_name = os.path.basename(made)
        pristine = os.path.join(self.pristine, archive_name)
        shutil.copy2(made, pristine)
        for name in os.listdir(log_dir):
            os.remove(os.path.join(log_dir, name))

        self.fresh_work(archive=pristine)
        output = os.path.join(self.root, "record-%s.txt" % kind)
        with open(output, "w") as out:
            own = own_cpu_run(self.quelm_args(code), self.env(), self.root, stdout=out)
        if not self.find_archive(suffix):
            raise SystemExit("bench: the recorded %s run left no archive; its screens are in %s"
                             % (kind, output))

        calls = self.logged_calls(log_dir)
        for call in calls:
            # quelm-su's own output, handed on: /dev/null in the timed runs.
            if call["stdout"] == output:
                call["stdout"] = ""
        return pristine, archive_name, calls, own

    def logged_calls(self, log_dir):
        """What the archiver stand-ins noted, call by call in the order of the calls."""
        calls = []
        for stamp in sorted({n.rsplit(".", 1)[0] for n in os.listdir(log_dir)},
                            key=lambda s: tuple(int(x) for x in s.split("."))):
            base = os.path.join(log_dir, stamp)
            argv = open(base + ".argv", "rb").read().decode().split("\0")[:-1]
            parent = open(base + ".parent").read()
            hwm = re.search(r"^VmHWM:\s+(\d+)", parent, re.M)
            name = re.search(r"^Name:\s+(\S+)", parent, re.M)
            try:
                cpu_ms = int(open(base + ".cpu").read().split()[0]) / 1e6
            except (OSError, ValueError, IndexError):
                cpu_ms = None
            listed = base + ".list"
            calls.append({
                "list": open(listed).read() if os.path.exists(listed) else None,
                "argv": [self.real[os.path.basename(argv[0])]] +
                        [a.replace(self.shims, self.archiver_dir) for a in argv[1:]],
                "cwd": open(base + ".cwd").read().strip(),
                "stdout": open(base + ".out").read().strip(),
                "parent": name.group(1) if name else "?",
                "parent_hwm_kb": int(hwm.group(1)) if hwm else 0,
                "parent_cpu_ms": cpu_ms,
            })
        return calls

    def bare_script(self, kind, archive_name, calls, moves):
        """The same archiver command lines, in the order quelm-su runs them, with the steps
        between them done by the shell: the listing file deleted after the space listing, the
        unpacked files moved from the staging directory into the work directory and the archive
        deleted, the program run from the work directory, the new archive renamed into place
        and, for the kinds that move their files, what was packed removed."""
        own = os.path.join(self.work, ".quelm-tmp")
        staging = os.path.join(own, "unpack")
        listing = [c for c in calls if c["stdout"].startswith(self.home.rstrip("/"))]
        rest = [c for c in calls if c not in listing]
        unpacks = [i for i, c in enumerate(rest) if any(staging in a for a in c["argv"])]
        if len(listing) > 1 or len(unpacks) != 1 or unpacks[0] + 1 >= len(rest):
            raise SystemExit("bench: expected a listing, an unpacking and a packing for %s, "
                             "got %s" % (kind, json.dumps(calls, indent=1)))
        archive = os.path.join(self.work, archive_name)
        temporary = self.temporary_archive(kind, archive_name, rest[unpacks[0] + 1:])
        q = shlex.quote
        # No `set -e`: the moving loop's test ends with 1 for a pattern that matched nothing.
        # The timed run checks the rebuilt archive instead.
        lines = ["#!/bin/sh", "# The archiver command lines of a quelm-su run of kind %s." % kind]

        def command(call):
            text = " ".join(q(a) for a in call["argv"])
            if call["stdout"] and call["stdout"] != "/dev/null" and not call["stdout"].startswith("/dev/"):
                text += " >" + q(call["stdout"])
            return "cd %s && %s" % (q(call["cwd"]), text)

        if listing:
            lines.append(command(listing[0]))
            lines.append("rm -f %s" % q(listing[0]["stdout"]))
        lines.append("mkdir -p %s" % q(staging))
        for i, call in enumerate(rest):
            if call.get("list") is not None:
                saved = os.path.join(self.root, "list-%s.txt" % kind)
                with open(saved, "w") as f:
                    f.write(call["list"])
                target = next(a[1:] for a in call["argv"] if a.startswith("!"))
                lines.append("cp %s %s" % (q(saved), q(target)))
            lines.append(command(call))
            if i == unpacks[0]:
                lines.append("cd %s && for f in .[!.]* ..?* *; do [ -e \"$f\" ] && mv \"$f\" %s/; done"
                             % (q(staging), q(self.work)))
                lines.append("rm -f %s" % q(archive))
                lines.append("rm -rf %s" % q(own))
                lines.append("cd %s && ./%s" % (q(self.work), PROGRAM.lower()))
                lines.append("mkdir -p %s" % q(os.path.join(own, "work")))
        lines.append("mv %s %s" % (q(temporary), q(archive)))
        if moves:
            lines.append("cd %s && find . -mindepth 1 -maxdepth 1 ! -name %s -exec rm -rf {} +"
                         % (q(self.work), q(archive_name)))
        lines.append("rm -rf %s" % q(own))
        lines.append("exit 0")
        path = os.path.join(self.root, "bare-%s.sh" % kind)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path, lines

    def temporary_archive(self, kind, archive_name, packing):
        """The archive the packing calls write before it takes the real name: beside it, or in
        the transaction's directory for a packer that must not read it while it packs."""
        wanted = (archive_name + fixed_texts("archive.h")["temporary_archive_suffix"]).lower()
        for call in packing:
            for a in call["argv"][1:]:
                if os.path.basename(a).lower() == wanted:
                    return os.path.normpath(os.path.join(call["cwd"], a))
        raise SystemExit("bench: no packing call of %s names a temporary archive %s: %s"
                         % (kind, wanted, json.dumps(packing, indent=1)))

    def minimal_script(self, kind, archive_name):
        """What a user would write without QUELM."""
        q = shlex.quote
        lines = ["#!/bin/sh", "# A minimal script of kind %s." % kind, "cd %s" % q(self.work)]
        lines += [step.format(a=q(archive_name), p=PROGRAM.lower()) for step in MINIMAL[kind]]
        lines.append("exit 0")
        path = os.path.join(self.root, "minimal-%s.sh" % kind)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path, lines

    def whole_runs(self, kind, code, suffix):
        self.log("bench: %s: recording the command lines" % kind)
        pristine, archive_name, calls, _ = self.record(kind, code, suffix)
        moves = kind in ("7z", "zip")
        script, lines = self.bare_script(kind, archive_name, calls, moves)
        minimal, minimal_lines = self.minimal_script(kind, archive_name)
        self.write_settings(self.archiver_dir)
        size = os.path.getsize(pristine)

        def one(side):
            self.fresh_work(archive=pristine)
            if side == "quelm":
                wall, cpu = self.timed(self.quelm_args(code), env=self.env())
            else:
                wall, cpu = self.timed(["/bin/sh", script if side == "bare" else minimal],
                                       env=self.env())
            made = self.find_archive(suffix)
            if not made or abs(os.path.getsize(made) - size) > size // 100:
                raise SystemExit("bench: the %s %s run did not rebuild the archive" % (side, kind))
            if self.leftover_listings():
                raise SystemExit("bench: a listing file was left in %s" % self.home)
            return wall, cpu

        runs = {"quelm": [], "bare": [], "minimal": []}
        self.log("bench: %s: %d runs of each, alternated (a warm-up round first)"
                 % (kind, self.args.runs))
        sides = ["quelm", "bare", "minimal"]
        for side in sides:
            one(side)
        for i in range(self.args.runs):
            order = sides[i % 3:] + sides[:i % 3]
            for side in order:
                runs[side].append(one(side))
            self.log("bench: %s: run %d: quelm-su %.3f s, replay %.3f s, minimal %.3f s"
                     % (kind, i + 1, runs["quelm"][-1][0], runs["bare"][-1][0],
                        runs["minimal"][-1][0]))
        q = statistics.median(w for w, _ in runs["quelm"])
        b = statistics.median(w for w, _ in runs["bare"])
        m = statistics.median(w for w, _ in runs["minimal"])
        self.results["kinds"][kind] = {
            "code": code,
            "archive_bytes": size,
            "quelm_s": q,
            "bare_s": b,
            "minimal_s": m,
            "ratio": q / b,
            "minimal_ratio": q / m,
            "minimal_script": minimal_lines,
            # Each quelm-su run against the bare run next to it: steadier than the ratio of the
            # medians while the machine's load drifts.
            "paired_ratio": statistics.median(
                rq[0] / rb[0] for rq, rb in zip(runs["quelm"], runs["bare"])),
            "overhead_ms": statistics.median(
                (rq[0] - rb[0]) * 1000 for rq, rb in zip(runs["quelm"], runs["bare"])),
            "quelm_cpu_s": statistics.median(c for _, c in runs["quelm"]),
            "bare_cpu_s": statistics.median(c for _, c in runs["bare"]),
            "runs": runs,
            "script": lines,
            "calls": calls,
            "hwm_kb": max([c["parent_hwm_kb"] for c in calls if c["parent"] == "quelm-su"] or [0]),
            # quelm-su's own processor time (its children not counted) when it starts the
            # packing program, its last one.
            "own_cpu_ms": calls[-1]["parent_cpu_ms"] if calls[-1]["parent"] == "quelm-su" else None,
        }

    # ---------------------------------------------------------------- 2. start-up stop

    def startup_stop(self):
        self.log("bench: start-up stop: %d runs" % self.args.startup_runs)

        def spawn(argv):
            done = subprocess.run([self.spawn, str(self.args.startup_runs)] + argv,
                                  env=self.env(), cwd=self.root, capture_output=True, text=True,
                                  check=True)
            rows = [tuple(int(x) for x in line.split()) for line in done.stdout.splitlines()]
            walls = sorted(r[0] / 1000.0 for r in rows)
            return {
                "median_ms": statistics.median(walls),
                "p90_ms": walls[int(len(walls) * 0.9)],
                "max_rss_kb": max(r[1] for r in rows),
                "exit_codes": sorted({r[2] for r in rows}),
            }

        self.results["startup"] = spawn([self.quelm])
        self.results["startup_baseline"] = spawn([shutil.which("true")])

    # ---------------------------------------------------------------- 3. screen bytes

    def screen_bytes(self):
        self.log("bench: terminal bytes of the message screen")
        done = subprocess.run([self.screen], capture_output=True, text=True, check=True)
        self.results["screen"] = json.loads(done.stdout)
        self.results["pty"] = self.pty_startup_screen()

    def pty_startup_screen(self):
        """quelm-su with no arguments on a pseudo-terminal of 80x25: the bytes of its first
        screen (the message screen), of the help screen after a key, and of the exit."""
        pid, fd = pty.fork()
        if pid == 0:
            try:
                import fcntl
                import termios
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
                os.chdir(self.root)
                os.execve(self.quelm, [self.quelm], self.env(TERM="xterm-256color"))
            finally:
                os._exit(127)

        def read_until_quiet(quiet_s=0.5, limit_s=10.0):
            got = 0
            end = time.monotonic() + limit_s
            while time.monotonic() < end:
                ready, _, _ = select.select([fd], [], [], quiet_s)
                if not ready:
                    break
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                got += len(chunk)
            return got

        first = read_until_quiet()
        os.write(fd, b"\r")
        help_screen = read_until_quiet()
        os.write(fd, b"\r")
        rest = read_until_quiet()
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        return {"first": first, "help": help_screen, "exit": rest,
                "status": os.waitstatus_to_exitcode(status)}

    # ---------------------------------------------------------------- 4. memory

    def listing_memory(self):
        """quelm-su's peak resident memory (VmHWM) once it has read a large listing.  The
        listing comes from the real unzip for a zip archive of 100,000 empty entries, or from a
        stand-in that prints 1,000,000 listing lines; a stand-in takes the unpacking's place
        and notes quelm-su's VmHWM when it starts, right after the listing was read.  The code
        is NONE: nothing is packed afterwards."""
        self.results["memory"] = {}
        for case, count in (("entries", MEMORY_ENTRIES), ("lines", MEMORY_LISTING_LINES)):
            self.log("bench: memory: a listing of %s %s" % ("{:,}".format(count), case))
            base = os.path.join(self.root, "memory-" + case)
            home, work, shims = (os.path.join(base, d) for d in ("home", "work", "shims"))
            for d in (home, work, shims):
                os.makedirs(d)
            archive = os.path.join(work, ARCHIVE_BASE + ".zip")
            listing = os.path.join(base, "listing.txt")
            if case == "entries":
                with zipfile.ZipFile(archive, "w") as z:
                    for i in range(count):
                        z.writestr("d%03d/f%06d" % (i // 1000, i), b"")
                lister = "exec %s \"$@\"" % shlex.quote(self.real["unzip"])
            else:
                with zipfile.ZipFile(archive, "w") as z:
                    z.writestr("f000000", b"")
                head = subprocess.run([self.real["unzip"], "-l", archive], capture_output=True,
                                      text=True, check=True).stdout.splitlines()
                # The archive's own lines around as many entry lines as asked for.
                with open(listing, "w") as f:
                    f.write("\n".join(head[:3]) + "\n")
                    entry = head[3][:-len("f000000")]
                    for i in range(count - 5):
                        f.write("%sd%03d/f%06d\n" % (entry, i // 1000 % 1000, i))
                    f.write(head[-2] + "\n" + head[-1].replace("1 file", "%d files" % count)
                            + "\n")
                lister = "exec cat %s" % shlex.quote(listing)
            shutil.copy(shutil.which("true"), os.path.join(work, PROGRAM.lower()))
            hwm_file = os.path.join(base, "hwm")
            with open(os.path.join(shims, "unzip"), "w") as f:
                f.write('#!/bin/sh\nif [ "$1" = "-l" ]; then %s; fi\n'
                        "cat /proc/$PPID/status > %s\nexit 0\n" % (lister, shlex.quote(hwm_file)))
            os.chmod(os.path.join(shims, "unzip"), 0o755)
            t = fixed_texts("settings.h")
            sep = t["settings_separator"]
            with open(os.path.join(home, settings_file_name()), "w", newline="") as f:
                f.write("\r\n".join([
                    t["screen_times_header"], t["opening_screen_key"] + sep + "0",
                    t["closing_screen_key"] + sep + "0", "", t["archivers_header"],
                    t["per_file_allowance_key"] + sep + "0",
                    t["archiver_dir_4_key"] + sep + shims + "/", ""]) + "\r\n")
            done = subprocess.run([self.quelm, "C:", work, ARCHIVE_BASE, "NONE", PROGRAM],
                                  env=dict(self.env(), QUELM_HOME=home), cwd=base,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            status = open(hwm_file).read() if os.path.exists(hwm_file) else ""
            hwm = re.search(r"^VmHWM:\s+(\d+)", status, re.M)
            if done.returncode != 0 or not hwm:
                raise SystemExit("bench: the memory run with %d %s did not reach the unpacking"
                                 % (count, case))
            self.results["memory"][case] = {"count": count, "hwm_kb": int(hwm.group(1))}
            shutil.rmtree(base, ignore_errors=True)

    # ---------------------------------------------------------------- 5. many files

    def many_files(self, selected):
        """quelm-su's own processor time in whole runs of trees of many small files, for each
        kind: what grows with the number of files (reading the listing, the lookups, renames
        and removals in the work directory) against a tree of 10 files.  Each run gives two
        figures: up to the start of the packing program (read by the archiver stand-in, the
        figure of earlier results) and over the whole run, split into user and system time.
        With strace along PATH, one more run of each is traced for its system calls."""
        saved_tree = self.tree
        rows = self.results["many"] = []
        self.strace = shutil.which("strace")
        self.results["many_strace"] = (None if self.strace else
                                       "strace is not along PATH: no system calls counted.")
        try:
            for label, files, folders in MANY_TREES:
                tree = os.path.join(self.root, "many-%d-%d" % (files, folders))
                self.log("bench: many files: writing %s" % label)
                write_many_files(tree, files, folders)
                self.tree = tree
                for kind, code, suffix in KINDS:
                    if kind not in selected:
                        continue
                    self.log("bench: many files: %s, %s" % (label, kind))
                    tag = "-%d-%d" % (files, folders)
                    pristine, _, calls, whole = self.record(kind, code, suffix, tag)
                    own = [calls[-1]["parent_cpu_ms"]]
                    wholes = [whole]
                    log_dir = os.path.join(self.root, "log-" + kind + tag)
                    for _ in range(self.args.many_runs - 1):
                        for name in os.listdir(log_dir):
                            os.remove(os.path.join(log_dir, name))
                        self.fresh_work(archive=pristine)
                        wholes.append(own_cpu_run(self.quelm_args(code), self.env(), self.root))
                        if not self.find_archive(suffix):
                            raise SystemExit("bench: a %s run of %s left no archive"
                                             % (kind, label))
                        own.append(self.logged_calls(log_dir)[-1]["parent_cpu_ms"])

                    def median(key):
                        # A run too short for a clock tick has no split: left out of it.
                        values = [w[key] for w in wholes if w[key] is not None]
                        return statistics.median(values) if values else None

                    rows.append({"tree": label, "files": files, "folders": folders,
                                 "kind": kind, "own_ms": statistics.median(own), "runs": own,
                                 "whole_ms": median("total_ms"), "user_ms": median("user_ms"),
                                 "system_ms": median("system_ms"), "whole_runs": wholes,
                                 "syscalls": self.traced_run(kind, code, suffix, pristine,
                                                             label, tag)})
                shutil.rmtree(tree)
        finally:
            self.tree = saved_tree
            self.fresh_work()

    def traced_run(self, kind, code, suffix, pristine, label, tag):
        """One untimed run of quelm-su alone (its children not followed) under `strace -c`:
        its system calls by name.  None without strace; when a traced run fails, the note says
        why and no later run is traced."""
        if not self.strace:
            return None
        self.fresh_work(archive=pristine)
        counted = os.path.join(self.root, "strace%s-%s.txt" % (tag, kind))
        done = subprocess.run([self.strace, "-c", "-o", counted, "--"] + self.quelm_args(code),
                              env=self.env(), cwd=self.root, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        counts = strace_counts(counted) if os.path.exists(counted) else {}
        if done.returncode != 0 or not self.find_archive(suffix) or not counts:
            self.results["many_strace"] = (
                "the traced %s run of %s failed (exit %d%s): no system calls counted from it on."
                % (kind, label, done.returncode,
                   ", " + done.stderr.strip().splitlines()[-1] if done.stderr.strip() else ""))
            self.log("bench: many files: " + self.results["many_strace"])
            self.strace = None
            return None
        os.remove(counted)
        return counts

    def many_per_10k(self):
        """Per kind and tree beyond the 10-file one: quelm-su's own processor time beyond the
        10-file tree's, per 10,000 files: up to the packing (per_10k) and over the whole run,
        with its user and system parts (whole_per_10k, user_per_10k, system_per_10k; None
        where the run gave no split).  The 10-file tree's runs are often too short for a clock
        tick: then its user and system parts are taken as 0, which makes those two figures
        upper bounds (bound: True)."""
        rows = self.results.get("many", [])
        base = {r["kind"]: r for r in rows if r["files"] == MANY_TREES[0][1]}
        out = []
        for r in rows:
            b = base.get(r["kind"])
            if r["files"] == MANY_TREES[0][1] or b is None:
                continue
            grown = dict(r, bound=False)
            for key, field in (("per_10k", "own_ms"), ("whole_per_10k", "whole_ms"),
                               ("user_per_10k", "user_ms"), ("system_per_10k", "system_ms")):
                start = b.get(field)
                if start is None and field in ("user_ms", "system_ms"):
                    start, grown["bound"] = 0.0, r.get(field) is not None
                grown[key] = (None if r.get(field) is None or start is None
                              else (r[field] - start) * 10_000 / r["files"])
            out.append(grown)
        return out

    def many_goals(self):
        """The goals of part 5, judged on the user part of quelm-su's own processor time over
        the whole run (on the total for a row with no split), for the worst kind: per 10,000
        listed files beyond the 10-file tree on the largest tree, and a whole run with 50,000
        files in one folder.  Each with the whole run's total and system part and the time to
        the packing beside it."""
        goals = []
        largest = [g for g in self.many_per_10k() if g["files"] == max(t[1] for t in MANY_TREES)]
        flat = [m for m in self.results.get("many", [])
                if m["folders"] == 1 and m["files"] >= 50_000]
        for rows, what, fields, number, goal in (
                (largest, "per 10,000 listed files beyond a 10-file tree",
                 ("user_per_10k", "whole_per_10k", "system_per_10k", "per_10k"), "%.2f ms",
                 GOAL_OWN_MS_PER_10K),
                (flat, "in a whole run", ("user_ms", "whole_ms", "system_ms", "own_ms"), "%.1f ms",
                 GOAL_OWN_MS_ONE_FOLDER)):
            if not rows:
                continue
            user, whole, system, to_packing = fields

            def judged(r):
                return r[whole] if r.get(user) is None else r[user]

            worst = max(rows, key=judged)
            split = worst.get(user) is not None
            key = user if split else whole

            def show(field):
                if worst.get(field) is None:
                    return "?"
                bound = worst.get("bound") and field in (user, system)
                return ("<= " if bound else "") + number % worst[field]

            goals.append({"what": "%s, %s (%s, worst kind: %s)" % (
                              what, "user part" if split else "total (no user/system split)",
                              worst["tree"], worst["kind"]),
                          "judged": show(key), "whole": show(whole), "system": show(system),
                          "to_packing": show(to_packing), "goal": "<= %.0f ms" % goal,
                          "met": worst[key] <= goal})
        return goals

    # ---------------------------------------------------------------- the report

    def machine(self):
        cpu = "?"
        try:
            for line in open("/proc/cpuinfo"):
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
        except OSError:
            pass
        memory = "?"
        try:
            kb = int(re.search(r"MemTotal:\s+(\d+)", open("/proc/meminfo").read()).group(1))
            memory = "%.1f GiB" % (kb / 1024 / 1024)
        except (OSError, AttributeError):
            pass
        system = platform.platform()
        try:
            system = re.search(r'PRETTY_NAME="([^"]*)"', open("/etc/os-release").read()).group(1)
        except (OSError, AttributeError):
            pass
        build_type = "?"
        compiler = "?"
        try:
            cache = open(os.path.join(self.build, "CMakeCache.txt")).read()
            build_type = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache, re.M).group(1) or "none"
            cxx = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache, re.M).group(1)
            compiler = subprocess.run([cxx, "--version"], capture_output=True,
                                      text=True).stdout.splitlines()[0]
        except (OSError, AttributeError, IndexError):
            pass

        def version(argv, pattern):
            try:
                text = subprocess.run(argv, capture_output=True, text=True,
                                      stdin=subprocess.DEVNULL).stdout
                m = re.search(pattern, text)
                return m.group(1) if m else "?"
            except OSError:
                return "?"

        archivers = ", ".join([
            "arj " + version(["arj"], r"ARJ\S*\s+v\s*([\d.]+)"),
            "7z " + version(["7z"], r"7-Zip\s+(?:\[\d+\]\s+)?([\d.]+)"),
            "tar " + version(["tar", "--version"], r"tar\)\s+([\d.]+)"),
            "gzip " + version(["gzip", "--version"], r"gzip\s+([\d.]+)"),
            "zip " + version(["zip", "-v"], r"Zip\s+([\d.]+)"),
            "unzip " + version(["unzip", "-v"], r"UnZip\s+([\d.]+)"),
        ])
        return {
            "load": "%.1f at the start, %.1f at the end" % (self.load_start[0],
                                                             os.getloadavg()[0]),
            "cpu": cpu, "cores": os.cpu_count(), "memory": memory, "system": system,
            "kernel": platform.release(), "compiler": compiler, "build_type": build_type,
            "archivers": archivers, "python": platform.python_version(),
        }

    def table(self):
        r = self.results
        rows = []

        def met(ok):
            return "yes" if ok else "**no**"

        for kind, code, _ in KINDS:
            k = r["kinds"].get(kind)
            if not k:
                continue
            rows.append(["whole run, %s (%s), median of %d" % (kind, code, len(k["runs"]["quelm"])),
                         "%.3f s" % k["quelm_s"], "%.3f s replay of its command lines" % k["bare_s"],
                         "%.3f" % k["ratio"], "<= %.2f" % GOAL_RATIO, met(k["ratio"] <= GOAL_RATIO)])
            if "minimal_s" in k:
                rows.append(["whole run, %s (%s), against the minimal script" % (kind, code),
                             "%.3f s" % k["quelm_s"], "%.3f s minimal script" % k["minimal_s"],
                             "%.3f" % k["minimal_ratio"], "<= %.2f" % GOAL_MINIMAL_RATIO,
                             met(k["minimal_ratio"] <= GOAL_MINIMAL_RATIO)])
        if "startup" in r:
            s, t = r["startup"], r["startup_baseline"]
            rows.append(["start-up stop (no arguments, stdin at its end), median of %d"
                         % self.args.startup_runs, "%.2f ms" % s["median_ms"],
                         "%.2f ms `true`" % t["median_ms"], "", "< %d ms" % GOAL_STARTUP_MS,
                         met(s["median_ms"] < GOAL_STARTUP_MS)])
            rows.append(["peak resident memory, start-up stop", "%.1f MB" % (s["max_rss_kb"] / 1024),
                         "%.1f MB `true`" % (t["max_rss_kb"] / 1024), "", "< 8 MB",
                         met(s["max_rss_kb"] < GOAL_RSS_KB)])
        hwm = [k["hwm_kb"] for k in r["kinds"].values() if k["hwm_kb"]]
        if hwm:
            rows.append(["peak resident memory, whole run (before packing, largest kind)",
                         "%.1f MB" % (max(hwm) / 1024), "", "", "< 8 MB",
                         met(max(hwm) < GOAL_RSS_KB)])
        for case, what in (("entries", "an unzip listing of {:,} entries"),
                           ("lines", "a stand-in listing of {:,} lines")):
            m = r.get("memory", {}).get(case)
            if m:
                rows.append(["peak resident memory, reading " + what.format(m["count"]),
                             "%.1f MB" % (m["hwm_kb"] / 1024), "", "", "< 8 MB",
                             met(m["hwm_kb"] < GOAL_RSS_KB)])
        own = [k["own_cpu_ms"] for k in r["kinds"].values() if k.get("own_cpu_ms") is not None]
        if own:
            rows.append(["processor time of quelm-su itself in a whole run (to the packing, "
                         "largest kind)", "%.1f ms" % max(own), "", "", "", ""])
        for g in self.many_goals():
            rows.append(["processor time of quelm-su itself " + g["what"], g["judged"],
                         "whole run %s (system %s); to the packing %s"
                         % (g["whole"], g["system"], g["to_packing"]), "", g["goal"],
                         met(g["met"])])
        if "screen" in r:
            s = r["screen"]
            full = s["tty_setup"] + s["tty_first"]
            rows.append(["full message screen (terminal set-up and first draw)",
                         "{:,} bytes".format(full), "{:,} cells".format(s["cells"]),
                         "%.2f bytes/cell" % (full / s["cells"]), "< 8 KB",
                         met(full < GOAL_FULL_SCREEN_BYTES)])
            rows.append(["unchanged redraw of it", "{:,} bytes".format(s["tty_redraw"]),
                         "{:,} cells".format(s["cells"]), "", "< 100 bytes",
                         met(s["tty_redraw"] < GOAL_REDRAW_BYTES)])
            rows.append(["redraw with one cell changed (a countdown step)",
                         "{:,} bytes".format(s["tty_one_cell"]), "", "", "", ""])
        if "pty" in r:
            p = r["pty"]
            rows.append(["quelm-su with no arguments on an 80x25 pseudo-terminal: first screen",
                         "{:,} bytes".format(p["first"]), "", "", "< 8 KB",
                         met(p["first"] < GOAL_FULL_SCREEN_BYTES)])
        header = ["measure", "quelm-su", "against", "ratio", "goal", "met"]
        out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        out += ["| " + " | ".join(row) + " |" for row in rows]
        return "\n".join(out)

    def report(self):
        m = self.results["machine"] = self.machine()
        tree = self.results.get("tree")
        table = self.table()
        when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
        machine_line = ("%s, %s cores, %s, %s (kernel %s); %s, %s build; %s; one-minute load "
                        "average %s"
                        % (m["cpu"], m["cores"], m["memory"], m["system"], m["kernel"],
                           m["compiler"], m["build_type"], m["archivers"], m["load"]))
        tree_line = "not written (whole runs left out)"
        if tree:
            tree_line = ("{files:,} files in {dirs} directories, {bytes:,} bytes (text {t:,}, "
                         "compressed data {p:,}, tables {b:,}), seed {seed}, sha256 {sha:.16}…; "
                         "program: {program}").format(
                files=tree["files"], dirs=tree["dirs"], bytes=tree["bytes"],
                t=tree["kinds"]["text"]["bytes"], p=tree["kinds"]["packed"]["bytes"],
                b=tree["kinds"]["table"]["bytes"], seed=tree["seed"], sha=tree["sha256"],
                program=tree["program"])
        lines = [
            "# Benchmark results",
            "",
            "Written by bench/run.sh (`make bench`) on %s." % when,
            "",
            "Machine: " + machine_line + ".",
            "",
            "Tree: " + tree_line + ".",
            "",
            table,
            "",
            "## How it was measured",
            "",
            "- Whole run: `quelm-su C: WORK %s CODE %s` with a settings file giving both screen "
            "times 0, the archivers in %s and the listing-based disk space check, standard "
            "input and output on /dev/null; each run starts from a fresh work directory holding "
            "only the archive. The bare side is a shell script that runs the archiver command "
            "lines quelm-su ran (recorded through stand-ins for the archivers in an earlier run) "
            "and does the steps between them itself (the replay); the minimal side is the script a "
            "user would write without QUELM (unpack; delete the archive; run; pack, moving the "
            "files where QUELM's kind moves them; bench/bench.py MINIMAL). Runs rotate through "
            "the three sides after one warm-up round; wall time per run, the median of each side, "
            "and the ratios. Other "
            "work on the machine moves the archivers' times by more than quelm-su costs, so the "
            "per-kind table also gives the median ratio of neighbouring runs and quelm-su's own "
            "processor time (its /proc schedstat when it starts the packing program, read by "
            "the stand-in), which the load changes far less."
            % (ARCHIVE_BASE, PROGRAM, self.archiver_dir),
            "- Start-up stop: `quelm-su` with no arguments, standard input, output and error on "
            "/dev/null, started by bench/spawn.cc; peak resident memory is wait4's ru_maxrss. "
            "In a whole run the peak is quelm-su's VmHWM read by the archiver stand-ins.",
            "- Listing memory: `quelm-su C: WORK %s NONE %s` on a zip archive of {:,} empty "
            "entries listed by the real unzip, and on one whose listing is a stand-in printing "
            "{:,} lines in unzip's format; a stand-in for the unpacking reads quelm-su's VmHWM "
            "when it starts, once the listing has been read.".format(
                MEMORY_ENTRIES, MEMORY_LISTING_LINES) % (ARCHIVE_BASE, PROGRAM),
            "- Many files: whole runs as above on trees of small files. quelm-su's own "
            "processor time, its children not counted, is read from /proc twice: by the "
            "archiver stand-in when it starts the packing program (to the packing), and by the "
            "bench once quelm-su has exited but before it is reaped (whole run: schedstat's "
            "nanoseconds, split into user and system in proportion to the tick-sampled utime "
            "and stime of /proc/PID/stat).",
            "- Screen: bench/screen_bytes.cc draws message 4 with its command-line box through "
            "show_message, hands the frame to the real terminal on an 80x25 pseudo-terminal "
            "twice and counts the bytes the terminal receives. The last row checks the real "
            "program on a pseudo-terminal.",
            "",
        ]
        kinds = self.results["kinds"]
        if kinds:
            lines += ["## Per kind", "",
                      "| kind | archive | quelm-su | replay | minimal | ratio to the replay | "
                      "ratio to the minimal script | ratio of neighbouring runs (median, replay) | "
                      "difference (median of pairs, replay) | CPU with archivers, quelm-su | "
                      "CPU replay | CPU of quelm-su itself | peak memory of quelm-su |",
                      "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
            for kind, k in kinds.items():
                own = k.get("own_cpu_ms")
                lines.append("| %s | {:,} bytes | %.3f s | %.3f s | %.3f s | %.3f | %.3f | %.3f | "
                             "%+.1f ms | %.3f s | %.3f s | %s | %.1f MB |".format(k["archive_bytes"])
                             % (kind, k["quelm_s"], k["bare_s"], k["minimal_s"], k["ratio"],
                                k["minimal_ratio"], k["paired_ratio"],
                                k["overhead_ms"],
                                k["quelm_cpu_s"], k["bare_cpu_s"],
                                "?" if own is None else "%.1f ms" % own, k["hwm_kb"] / 1024))
            lines += [""]
            for kind, k in kinds.items():
                lines += ["Runs of %s (seconds): quelm-su %s; replay %s; minimal %s." % (
                    kind, ", ".join("%.3f" % w for w, _ in k["runs"]["quelm"]),
                    ", ".join("%.3f" % w for w, _ in k["runs"]["bare"]),
                    ", ".join("%.3f" % w for w, _ in k["runs"]["minimal"])), ""]
            lines += ["## The bare scripts", "",
                      "`$ROOT` stands for the run's temporary directory; the listing file's "
                      "name is the one quelm-su chose in the recorded run.", ""]
            for kind, k in kinds.items():
                lines += ["```sh"] + [line.replace(self.root, "$ROOT") for line in k["script"]]
                lines += ["```", ""]
            lines += ["## The minimal scripts", ""]
            for kind, k in kinds.items():
                lines += ["```sh"] + [line.replace(self.root, "$ROOT")
                                      for line in k["minimal_script"]]
                lines += ["```", ""]
        many = self.results.get("many")
        if many:
            lines += self.many_section(many)
        if "screen" in self.results:
            lines += ["## Terminal bytes", "", "```", json.dumps(self.results["screen"]),
                      json.dumps(self.results["pty"]), "```", ""]
        text = "\n".join(lines)
        with open(self.args.out, "w") as f:
            f.write(text)
        print(table)
        print("\n(written to %s)" % os.path.relpath(self.args.out))

    def many_section(self, many):
        """The lines of part 5 in bench/results.md."""
        kinds_run = [k for k, _, _ in KINDS if any(r["kind"] == k for r in many)]
        grown = {(g["tree"], g["kind"]): g for g in self.many_per_10k()}

        def ms(value, number="%.1f"):
            return "?" if value is None else (number + " ms") % value

        lines = ["## Many files", "",
                 "quelm-su's own processor time (its /proc schedstat when it starts the "
                 "packing program) in whole runs of trees of small files (1 to 64 bytes, "
                 "lower-case names, the program at the top), median of %d runs; in "
                 "brackets, the time beyond the 10-file tree per 10,000 files."
                 % self.args.many_runs, "",
                 "| tree | " + " | ".join(kinds_run) + " |",
                 "|---|" + "---|" * len(kinds_run)]
        for label, _, _ in MANY_TREES:
            cells = []
            for kind in kinds_run:
                row = next((r for r in many if r["tree"] == label and r["kind"] == kind), None)
                if row is None:
                    cells.append("")
                    continue
                extra = grown.get((label, kind), {}).get("per_10k")
                cells.append("%.1f ms" % row["own_ms"] +
                             ("" if extra is None else " (%.2f ms)" % extra))
            lines.append("| %s | %s |" % (label, " | ".join(cells)))
        lines += ["",
                  "The same runs over their whole length, to quelm-su's exit: its own processor "
                  "time (schedstat, its children not counted) read from /proc after it exited "
                  "and before it was reaped, split into user time (QUELM's own computation) and "
                  "system time (its system calls) in proportion to the kernel's tick-sampled "
                  "utime and stime, which come in whole clock ticks of %.0f ms, rounded down, "
                  "so a run's split is no finer than that; each column is the median of its own "
                  "over the runs (user and system over those with a tick), so user and system "
                  "need not add up to the total. Per 10,000 files: beyond the 10-file tree of "
                  "the same kind."
                  % (1000 / os.sysconf("SC_CLK_TCK")), "",
                  "| tree | kind | to the packing | whole run | user | system | "
                  "whole run per 10,000 | user per 10,000 | system per 10,000 |",
                  "|---|---|---|---|---|---|---|---|---|"]
        for r in many:
            g = grown.get((r["tree"], r["kind"]), {})
            bound = "<= " if g.get("bound") else ""
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s%s | %s%s |" % (
                r["tree"], r["kind"], ms(r["own_ms"]), ms(r["whole_ms"]), ms(r["user_ms"]),
                ms(r["system_ms"]), ms(g.get("whole_per_10k"), "%.2f"),
                bound, ms(g.get("user_per_10k"), "%.2f"),
                bound, ms(g.get("system_per_10k"), "%.2f")))
        lines += [""]
        if any(g.get("bound") for g in grown.values()):
            lines += ["<= : the 10-file tree's runs of that kind were too short for a clock tick "
                      "and have no split; its user and system parts are taken as 0, so the "
                      "figure is an upper bound, too high by at most the 10-file tree's whole run "
                      "times 10,000 / the files of the tree.", ""]
        goals = self.many_goals()
        if goals:
            lines += ["| goal on quelm-su's own processor time | judged | whole run | system | "
                      "to the packing | goal | met |", "|---|---|---|---|---|---|---|"]
            lines += ["| %s | %s | %s | %s | %s | %s | %s |" % (
                g["what"], g["judged"], g["whole"], g["system"], g["to_packing"], g["goal"],
                "yes" if g["met"] else "**no**") for g in goals]
            lines += [""]
        traced = [r for r in many if r.get("syscalls")]
        if traced:
            names = "; ".join("%s: %s" % (kind, ", ".join(calls)) for kind, calls in SYSCALL_KINDS)
            lines += ["System calls of quelm-su alone (its children not followed) in one more, "
                      "untimed run of each under `strace -c`, per file of the tree (%s)."
                      % names, "",
                      "| tree | kind | " + " | ".join(k for k, _ in SYSCALL_KINDS) +
                      " | all | all calls in the run |",
                      "|---|---|" + "---|" * (len(SYSCALL_KINDS) + 2)]
            for r in traced:
                counts = r["syscalls"]
                per_kind = [sum(counts.get(c, 0) for c in calls) for _, calls in SYSCALL_KINDS]
                total = sum(counts.values())
                lines.append("| %s | %s | %s | %.2f | {:,} |".format(total) % (
                    r["tree"], r["kind"], " | ".join("%.2f" % (n / r["files"]) for n in per_kind),
                    total / r["files"]))
            lines += [""]
        if self.results.get("many_strace"):
            lines += ["System calls: " + self.results["many_strace"], ""]
        for r in many:
            whole = "; ".join(
                "%.1f" % w["total_ms"] + (" (no tick, no split)" if w["user_ms"] is None else
                                          " (user %.1f, system %.1f)"
                                          % (w["user_ms"], w["system_ms"]))
                for w in r["whole_runs"])
            lines += ["Runs of %s, %s (ms): to the packing %s; whole run %s." % (
                r["tree"], r["kind"], ", ".join("%.1f" % t for t in r["runs"]), whole), ""]
            if r.get("syscalls"):
                top = sorted(r["syscalls"].items(), key=lambda c: -c[1])[:6]
                lines += ["Most frequent system calls of the traced run of %s, %s: %s." % (
                    r["tree"], r["kind"], ", ".join("%s {:,}".format(n) % c for c, n in top)), ""]
        return lines

    def run(self):
        try:
            selected = self.args.kinds.split(",") if self.args.kinds else [k for k, _, _ in KINDS]
            if "runs" not in self.args.skip_parts:
                self.make_tree()
                for kind, code, suffix in KINDS:
                    if kind in selected:
                        self.whole_runs(kind, code, suffix)
            else:
                self.results["tree"] = None
            if "startup" not in self.args.skip_parts:
                self.startup_stop()
            if "screen" not in self.args.skip_parts:
                self.screen_bytes()
            if "memory" not in self.args.skip_parts:
                self.listing_memory()
            if "many" not in self.args.skip_parts:
                self.many_files(selected)
            self.report()
        finally:
            if self.args.keep:
                self.log("bench: kept %s" % self.root)
            else:
                shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build directory holding quelm-su")
    parser.add_argument("--runs", type=int, default=9, help="timed runs of each side per kind")
    parser.add_argument("--startup-runs", type=int, default=200)
    parser.add_argument("--kinds", default="", help="comma-separated subset of arj,7z,tgz,zip")
    parser.add_argument("--skip", dest="skip_parts", default="",
                        help="comma-separated parts to leave out: runs,many,startup,screen,"
                        "memory")
    parser.add_argument("--many-runs", type=int, default=3,
                        help="runs of each kind on each tree of many files")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--bytes", type=int, default=50_000_000)
    parser.add_argument("--seed", type=int, default=1993)
    parser.add_argument("--out", default=os.path.join(BENCH_DIR, "results.md"))
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    args.skip_parts = set(filter(None, args.skip_parts.split(",")))
    Bench(args).run()


if __name__ == "__main__":
    main()
