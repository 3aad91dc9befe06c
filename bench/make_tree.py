#!/usr/bin/env python3
"""Writes the benchmark's program tree: a deterministic mix of text and binary files in
subdirectories, the way an installed program with its data looks.

    python3 bench/make_tree.py OUT_DIR [--files 2000] [--bytes 50000000] [--seed 1993]

The same arguments always give the same tree, byte for byte (names, contents, times), on any
machine with Python 3.9 or later.  It prints one line of JSON describing the tree.
"""

import argparse
import hashlib
import json
import os
import random
import sys

# One fixed time for every file and directory (2001-01-01 00:00:00 UTC), so that archives
# made of the tree do not depend on when it was written.
FIXED_TIME = 978307200

# What the tree is made of: share of the files, share of the bytes, typical size.
#   text:   sources, configuration, documentation (compress well)
#   packed: already compressed data: sounds, pictures, packed levels (do not compress)
#   table:  records of numbers: maps, indexes, save slots (compress somewhat)
KINDS = {
    "text": {"files": 0.55, "bytes": 0.30, "sigma": 1.2,
             "suffixes": [".txt", ".cfg", ".ini", ".c", ".h", ".doc", ".lst", ".bat"]},
    "packed": {"files": 0.20, "bytes": 0.40, "sigma": 1.5,
               "suffixes": [".pak", ".wav", ".pcx", ".gif", ".snd", ".dat"]},
    "table": {"files": 0.25, "bytes": 0.30, "sigma": 1.3,
              "suffixes": [".bin", ".map", ".idx", ".tbl", ".sav", ".ovl"]},
}

TOP_DIRS = ["data", "docs", "levels", "sound", "gfx", "lib", "src", "save", "tools", "maps"]
SYLLABLES = ["ka", "lo", "mi", "ter", "an", "dur", "el", "vos", "qui", "pra", "zen", "ul",
             "bor", "fi", "gan", "ros", "te", "ni", "sal", "om", "rek", "ta", "vi", "cor"]


def make_words(rng, count):
    words = set()
    while len(words) < count:
        words.add("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 4))))
    return sorted(words)


def make_line_pool(rng, words, count):
    """Lines of prose, code and settings; text files are cut from this pool."""
    pool = []
    for i in range(count):
        shape = rng.random()
        if shape < 0.4:
            line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))).capitalize() + "."
        elif shape < 0.7:
            line = "    %s = %s(%s, %d);" % (rng.choice(words), rng.choice(words),
                                               rng.choice(words), rng.randint(0, 9999))
        elif shape < 0.85:
            line = "%s=%s" % (rng.choice(words).upper(), rng.choice(words))
        elif shape < 0.95:
            line = "/* %s %s %d */" % (rng.choice(words), rng.choice(words), i)
        else:
            line = ""
        pool.append(line)
    return pool


def make_dirs(rng):
    """About 120 directories up to three levels deep."""
    dirs = []
    for top in TOP_DIRS:
        dirs.append(top)
        for j in range(rng.randint(3, 7)):
            sub = "%s/%s%d" % (top, top[:3], j)
            dirs.append(sub)
            for k in range(rng.randint(0, 3)):
                dirs.append("%s/part%d" % (sub, k))
    return dirs


def split_sizes(rng, count, total, sigma):
    """`count` sizes of a log-normal spread that add up to `total` exactly."""
    raw = [rng.lognormvariate(0.0, sigma) for _ in range(count)]
    scale = total / sum(raw)
    sizes = [max(1, int(r * scale)) for r in raw]
    sizes[sizes.index(max(sizes))] += total - sum(sizes)
    return sizes


def text_content(rng, pool, size):
    out = []
    length = 0
    i = rng.randrange(len(pool))
    while length < size + 2:
        line = pool[i % len(pool)]
        out.append(line)
        length += len(line) + 2
        i += rng.randint(1, 3)
    data = "\r\n".join(out).encode("ascii")
    return data[:size]


def table_content(rng, size):
    """Fixed-length records: a counter, a few small fields and a little noise."""
    record = rng.randint(12, 48)
    data = bytearray(rng.randbytes(record) * (size // record + 1))
    data = data[:size]
    n = len(data[0::record])
    data[0::record] = bytes(j & 0xFF for j in range(n))
    n = len(data[1::record])
    data[1::record] = bytes((j >> 8) & 0xFF for j in range(n))
    stride = rng.randint(61, 131)
    n = len(data[3::stride])
    data[3::stride] = rng.randbytes(n)
    return bytes(data)


def build(out_dir, files, total_bytes, seed):
    rng = random.Random(seed)
    words = make_words(rng, 1500)
    pool = make_line_pool(rng, words, 5000)
    dirs = make_dirs(rng)

    plan = []
    kinds = list(KINDS)
    counts = {k: int(files * KINDS[k]["files"]) for k in kinds}
    counts[kinds[0]] += files - sum(counts.values())
    byte_targets = {k: int(total_bytes * KINDS[k]["bytes"]) for k in kinds}
    byte_targets[kinds[0]] += total_bytes - sum(byte_targets.values())
    for kind in kinds:
        for size in split_sizes(rng, counts[kind], byte_targets[kind], KINDS[kind]["sigma"]):
            plan.append((kind, size))
    rng.shuffle(plan)

    used = set()
    entries = []
    for index, (kind, size) in enumerate(plan):
        directory = "" if index < 12 else rng.choice(dirs)
        while True:
            stem = rng.choice(words)[:8]
            if rng.random() < 0.3:
                stem = (stem + str(rng.randint(0, 99)))[:8]
            name = stem + rng.choice(KINDS[kind]["suffixes"])
            path = directory + "/" + name if directory else name
            if path not in used:
                used.add(path)
                break
        entries.append((path, kind, size))

    digest = hashlib.sha256()
    made_dirs = set()
    totals = {k: [0, 0] for k in kinds}
    for path, kind, size in entries:
        if kind == "text":
            data = text_content(rng, pool, size)
        elif kind == "packed":
            data = rng.randbytes(size)
        else:
            data = table_content(rng, size)
        assert len(data) == size
        full = os.path.join(out_dir, path)
        parent = os.path.dirname(full)
        if parent not in made_dirs:
            os.makedirs(parent, exist_ok=True)
            made_dirs.add(parent)
        with open(full, "wb") as f:
            f.write(data)
        os.chmod(full, 0o644)
        os.utime(full, (FIXED_TIME, FIXED_TIME))
        totals[kind][0] += 1
        totals[kind][1] += size
        digest.update(path.encode() + b"\0" + hashlib.sha256(data).digest())

    all_dirs = set()
    for path, _, _ in entries:
        parts = path.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            all_dirs.add("/".join(parts[:depth]))
    for d in sorted(all_dirs, key=lambda p: -p.count("/")):
        os.utime(os.path.join(out_dir, d), (FIXED_TIME, FIXED_TIME))

    return {
        "files": len(entries),
        "dirs": len(all_dirs),
        "bytes": sum(size for _, _, size in entries),
        "kinds": {k: {"files": v[0], "bytes": v[1]} for k, v in totals.items()},
        "largest": max(size for _, _, size in entries),
        "sha256": digest.hexdigest(),
        "seed": seed,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--bytes", type=int, default=50_000_000)
    parser.add_argument("--seed", type=int, default=1993)
    args = parser.parse_args()
    if os.path.exists(args.out_dir) and os.listdir(args.out_dir):
        sys.exit("make_tree.py: %s is not empty" % args.out_dir)
    os.makedirs(args.out_dir, exist_ok=True)
    print(json.dumps(build(args.out_dir, args.files, args.bytes, args.seed)))


if __name__ == "__main__":
    main()
