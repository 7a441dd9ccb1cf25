#!/usr/bin/env python3
"""Measures tarn-pack on whole release folders and each changed file with
tarn-diff, zstd and xdelta3; prints markdown tables and the goals. Called by
bench-releases.sh, which fetches the releases and builds the tools first.

tarn-pack runs once per release on every core (GNU time: wall seconds, peak
resident KiB). Then every changed file (in both folders, contents differ) is
made into a patch by each maker once, under GNU time, and each patch applied
again and compared with the new file byte for byte; tarn-diff's patch must be
the very patch tarn-pack shipped, when it shipped one. A mismatch or a
failing tool stops the run.

zstd's and xdelta3's results (patch size, seconds, peak) depend only on the
two files and the tools' versions, so they are kept in a cache beside the
releases and taken from it on later runs (each patch was applied again and
compared when it was measured); --fresh-others measures them again. The
output says which figures came from the cache and when they were measured.

For files whose new version is mostly new content, the reuse is shown: the
new bytes tarn-diff's patch takes from the old file unchanged (diff byte 0),
changed (diff byte not 0) and from the extra block, and what reusing the old
file saves over compressing the new one alone, for bzip2 -9 (the format's
coder) and for zstd.
"""
import argparse
import bz2
import datetime
import hashlib
import json
import filecmp
import os
import shutil
import subprocess
import sys
import time

from bench_common import cpu_model, stand_in_tool, timed

MAKERS = ("tarn", "zstd", "xd3")
# What a patch of a file to itself takes: the header and three blocks'
# framing (measured: 78 bytes in the zstd format; BSDIFF40's bzip2 streams
# vary with the level, 160 bounds them).
FIXED_COST = {"zstd": 78, "bsdiff40": 160}
ZSTD_MAGIC = b"TARNZST1"
TOTAL_GOAL = 0.90  # of zstd's patches, in total


def commands(tool, args, old, new, patch, out):
    if tool == "tarn":
        return ([os.path.join(args.bin, "tarn-diff"), "--format", args.format, old, new, patch],
                [os.path.join(args.bin, "tarn-patch"), old, out, patch])
    if tool == "xd3":
        # -D: compressed inputs (gzip files) as they are, not recompressed.
        return (["xdelta3", "-e", "-9", "-D", "-f", "-B", str(max(os.path.getsize(old), 1 << 20)),
                 "-s", old, new, patch],
                ["xdelta3", "-d", "-D", "-f", "-B", str(max(os.path.getsize(old), 1 << 20)),
                 "-s", old, patch, out])
    return (["zstd", "-q", "-19", "--long=31", f"--patch-from={old}", new, "-o", patch, "-f"],
            ["zstd", "-q", "-d", "--long=31", f"--patch-from={old}", patch, "-o", out, "-f"])


def offt(b):
    value = int.from_bytes(b[:7] + bytes([b[7] & 0x7F]), "little")
    return -value if b[7] & 0x80 else value


def decoded(block, zstd_format):
    if not zstd_format:
        return bz2.decompress(block)
    return subprocess.run(["zstd", "-q", "-d", "-c"], input=block, stdout=subprocess.PIPE,
                          check=True).stdout


def reuse(patch_path):
    """(exact, changed, extra) new bytes of a patch in either format."""
    with open(patch_path, "rb") as f:
        data = f.read()
    zstd_format = data[:8] == ZSTD_MAGIC
    control_length, diff_length = offt(data[8:16]), offt(data[16:24])
    start = 32 + control_length
    diff = decoded(data[start:start + diff_length], zstd_format)
    extra_length = len(decoded(data[start + diff_length:], zstd_format))
    changed = len(diff) - diff.count(0)
    return len(diff) - changed, changed, extra_length


def changed_files(old_root, new_root):
    changed, added, same = [], [], 0
    for folder, _, files in os.walk(new_root):
        for name in files:
            new = os.path.join(folder, name)
            rel = os.path.relpath(new, new_root)
            old = os.path.join(old_root, rel)
            if not os.path.isfile(old):
                added.append(rel)
            elif os.path.getsize(old) == os.path.getsize(new) and filecmp.cmp(old, new, shallow=False):
                same += 1
            else:
                changed.append(rel)
    return sorted(changed), sorted(added), same


def pack(release, old_root, new_root, args, jobs=None):
    out = os.path.join(args.work, f"{release}.pack{'-' + str(jobs) if jobs else ''}")
    shutil.rmtree(out, ignore_errors=True)
    updater, loc = stand_in_tool(args.work)
    argv = [os.path.join(args.bin, "tarn-pack"), "--format", args.format,
            "--updater", updater, "--loc", loc]
    if jobs:
        argv += ["--jobs", str(jobs)]
    report = os.path.join(args.work, "pack.out")
    with open(report, "w") as f:
        seconds, kib = timed(argv + [old_root, new_root, out], args.work, "bench-releases", stdout=f)
    with open(report) as f:
        summary = f.read().strip().splitlines()
    return out, seconds, kib, summary


def same_tree(a, b):
    comparison = filecmp.dircmp(a, b)
    if comparison.left_only or comparison.right_only or comparison.diff_files or comparison.funny_files:
        return False
    (_, mismatch, errors) = filecmp.cmpfiles(a, b, comparison.common_files, shallow=False)
    return not mismatch and not errors and all(
        same_tree(os.path.join(a, d), os.path.join(b, d)) for d in comparison.common_dirs)


class MakerCache:
    """The other makers' results by tool, version and the two files' SHA-256."""

    def __init__(self, path, fresh):
        self.path, self.fresh, self.hits, self.dates = path, fresh, 0, set()
        self.entries = {}
        if os.path.isfile(path):
            with open(path) as f:
                self.entries = json.load(f)
        self.versions = {
            "zstd": subprocess.run(["zstd", "-V"], stdout=subprocess.PIPE, text=True).stdout.strip(),
            "xd3": subprocess.run(["xdelta3", "-V"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True).stdout.strip().splitlines()[0],
            "bzip2": "bzip2 -9", "zstd_alone": "zstd -19 --long=31"}

    def key(self, tool, *digests):
        return "|".join((tool, self.versions[tool]) + digests)

    def get(self, key):
        entry = None if self.fresh else self.entries.get(key)
        if entry is not None:
            self.hits += 1
            self.dates.add(entry["measured"])
        return entry

    def put(self, key, entry):
        entry["measured"] = datetime.date.today().isoformat()
        self.entries[key] = entry
        with open(self.path + ".tmp", "w") as f:
            json.dump(self.entries, f, indent=0, sort_keys=True)
        os.replace(self.path + ".tmp", self.path)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def measure_file(release, rel, old_root, new_root, package, args, cache):
    old, new = os.path.join(old_root, rel), os.path.join(new_root, rel)
    row = {"file": rel, "old": os.path.getsize(old), "new": os.path.getsize(new)}
    digests = (sha256(old), sha256(new))
    shipped_patch = os.path.join(package, "patches", rel + ".bsdiff")
    if os.path.isfile(shipped_patch):
        row["pack"], row["choice"] = os.path.getsize(shipped_patch), "patch"
    else:
        row["pack"], row["choice"] = os.path.getsize(os.path.join(package, "files", rel)), "whole"
    for tool in MAKERS:
        key = cache.key(tool, *digests) if tool != "tarn" else None
        entry = cache.get(key) if key else None
        if entry is not None:
            row[tool], row[tool + "_make"], row[tool + "_kib"] = entry["bytes"], entry["seconds"], entry["kib"]
            continue
        patch = os.path.join(args.work, f"p.{tool}")
        out = os.path.join(args.work, f"o.{tool}")
        make, apply = commands(tool, args, old, new, patch, out)
        row[tool + "_make"], row[tool + "_kib"] = timed(make, args.work, "bench-releases")
        row[tool] = os.path.getsize(patch)
        timed(apply, args.work, "bench-releases")
        if not filecmp.cmp(out, new, shallow=False):
            sys.exit(f"bench-releases: {tool} on {release}/{rel}: applied output differs from new")
        if tool == "tarn":
            if row["choice"] == "patch" and not filecmp.cmp(patch, shipped_patch, shallow=False):
                sys.exit(f"bench-releases: {release}/{rel}: tarn-pack shipped another patch than tarn-diff makes")
            row["reuse"] = reuse(patch) if row["new"] >= (1 << 20) else None
        else:
            cache.put(key, {"bytes": row[tool], "seconds": row[tool + "_make"], "kib": row[tool + "_kib"]})
        os.remove(patch)
        os.remove(out)
    exact_changed_extra = row["reuse"]
    if exact_changed_extra and exact_changed_extra[2] > row["new"] // 2:
        # Mostly new content: what each coder gains from the old file.
        alone = os.path.join(args.work, "alone")
        for coder, argv in (("bzip2", ["bzip2", "-9", "-c", new]),
                            ("zstd_alone", ["zstd", "-q", "-19", "--long=31", "-c", new])):
            key = cache.key(coder, digests[1])
            entry = cache.get(key)
            if entry is None:
                with open(alone, "wb") as f:
                    subprocess.run(argv, stdout=f, check=True)
                entry = {"bytes": os.path.getsize(alone), "seconds": 0.0, "kib": 0}
                cache.put(key, entry)
                os.remove(alone)
            row["bzip2_alone" if coder == "bzip2" else "zstd_alone"] = entry["bytes"]
    print(f"bench-releases: {release}/{rel}: pack {row['pack']} ({row['choice']}), tarn {row['tarn']} "
          f"{row['tarn_make']:.2f} s, zstd {row['zstd']} {row['zstd_make']:.2f} s, xd3 {row['xd3']} "
          f"{row['xd3_make']:.2f} s", file=sys.stderr, flush=True)
    return row


def pct(part, whole):
    return f"{100.0 * part / whole:.1f} %" if whole else "-"


def mb(value):
    return f"{value / 1e6:.1f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--label", default="working tree")
    parser.add_argument("--load", default="")
    parser.add_argument("--jobs-1", action="store_true", dest="jobs1")
    parser.add_argument("--format", choices=("zstd", "bsdiff40"), default="zstd")
    parser.add_argument("--fresh-others", action="store_true", dest="fresh")
    parser.add_argument("releases", nargs="+")
    args = parser.parse_args()
    for tool in ("xdelta3", "zstd", "bzip2"):
        if shutil.which(tool) is None:
            sys.exit(f"bench-releases: {tool} not found")
    started = time.monotonic()
    cache = MakerCache(os.path.join(args.cache, "makers.json"), args.fresh)
    print(f"Machine: {os.cpu_count()} cores, {cpu_model()}; load average at the start {args.load}. "
          f"Tools: {args.label}; tarn-pack and tarn-diff write the {args.format} format. One run of each command.")
    print()
    everything = []
    packs = []
    for release in args.releases:
        old_root = os.path.join(args.cache, release, "old")
        new_root = os.path.join(args.cache, release, "new")
        changed, added, same = changed_files(old_root, new_root)
        package, seconds, kib, summary = pack(release, old_root, new_root, args)
        print(f"bench-releases: {release}: tarn-pack {seconds:.2f} s, {kib / 1024:.0f} MiB",
              file=sys.stderr, flush=True)
        sequential = None
        if args.jobs1:
            package1, seconds1, kib1, summary1 = pack(release, old_root, new_root, args, jobs=1)
            if not same_tree(package, package1) or summary1[1:] != summary[1:]:
                sys.exit(f"bench-releases: {release}: --jobs 1 made another package")
            shutil.rmtree(package1)
            sequential = (seconds1, kib1)
        rows = [measure_file(release, rel, old_root, new_root, package, args, cache) for rel in changed]
        shutil.rmtree(package)
        packs.append((release, seconds, kib, sequential, summary, len(changed), len(added), same))
        everything += [(release, r) for r in rows]

        source = open(os.path.join(args.cache, release, "source.txt")).read().strip()
        print(f"### {release} ({source}): {len(changed)} changed, {len(added)} new, {same} unchanged files")
        print()
        print("| file | old bytes | new bytes | tarn-pack ships | tarn-diff | zstd | xdelta3 "
              "| make s (tarn/zstd/xd3) | peak MiB (tarn/zstd/xd3) |")
        print("|---|---:|---:|---:|---:|---:|---:|---|---|")
        for r in sorted(rows, key=lambda r: -r["new"]):
            shipped = f"{r['pack']:,}" + (" whole" if r["choice"] == "whole" else "")
            makes = "/".join(f"{r[t + '_make']:.2f}" for t in MAKERS)
            peaks = "/".join(f"{r[t + '_kib'] / 1024:.0f}" for t in MAKERS)
            print(f"| {r['file']} | {r['old']:,} | {r['new']:,} | {shipped} | {r['tarn']:,} "
                  f"| {r['zstd']:,} | {r['xd3']:,} "
                  f"| {makes} | {peaks} |")
        totals = {k: sum(r[k] for r in rows) for k in ("old", "new", "pack", "tarn", "zstd", "xd3",
                                                        "tarn_make", "zstd_make", "xd3_make")}
        print(f"| **total** | {totals['old']:,} | {totals['new']:,} | {totals['pack']:,} "
              f"| {totals['tarn']:,} | {totals['zstd']:,} | {totals['xd3']:,} "
              f"| {totals['tarn_make']:.2f}/{totals['zstd_make']:.2f}/{totals['xd3_make']:.2f} | |")
        print()
        print(f"tarn-pack on all {os.cpu_count()} cores: {seconds:.2f} s, peak {kib / 1024:.0f} MiB"
              + (f"; with --jobs 1: {sequential[0]:.2f} s, peak {sequential[1] / 1024:.0f} MiB, "
                 f"the same package" if sequential else "") + ". Its report: " + " ".join(summary))
        print()

    rows = [r for _, r in everything]
    total = {k: sum(r[k] for r in rows) for k in ("new", "pack", "tarn", "zstd", "xd3")}
    print("### Goals")
    print()
    goal = int(total["zstd"] * TOTAL_GOAL)
    over = total["pack"] - goal
    print(f"- What tarn-pack ships for the changed files at most {TOTAL_GOAL:.2f} of zstd's patches in total "
          f"({goal:,} bytes): "
          + (f"met ({total['pack']:,} against {total['zstd']:,}, {total['pack'] / total['zstd']:.3f} of it)."
             if over <= 0 else
             f"**missed** by {over:,} bytes ({total['pack']:,} against {total['zstd']:,}: "
             f"{total['pack'] / total['zstd']:.3f} of it; xdelta3 {total['xd3']:,})."))
    for release, *_ in packs:
        part = [r for name, r in everything if name == release]
        p, z = sum(r["pack"] for r in part), sum(r["zstd"] for r in part)
        print(f"  - {release}: {p:,} against {z:,} ({p / z:.3f})")
    fixed = FIXED_COST[args.format]
    bigger = [(n, r) for n, r in everything if r["pack"] > r["xd3"] + fixed]
    print(f"- No file's patch larger than xdelta3's by more than {fixed} bytes: "
          + ("met." if not bigger else f"**missed** on {len(bigger)} of {len(rows)} files: " + ", ".join(
              f"{n}/{r['file']} by {r['pack'] - r['xd3']:,} bytes ({r['pack']:,} against {r['xd3']:,})"
              for n, r in bigger) + "."))
    above_zstd = [(n, r) for n, r in everything if r["pack"] > r["zstd"]]
    print(f"- Files where tarn-pack ships more than zstd's patch: {len(above_zstd)} of {len(rows)}"
          + ("" if not above_zstd else ": " + ", ".join(
              f"{n}/{r['file']} +{pct(r['pack'] - r['zstd'], r['zstd'])}" for n, r in above_zstd)) + ".")
    slow = [(n, r) for n, r in everything if r["tarn_make"] > r["zstd_make"]]
    print(f"- tarn-diff make time at most zstd's on every file: "
          + ("met." if not slow else f"**missed** on {len(slow)} of {len(rows)} files: " + ", ".join(
              f"{n}/{r['file']} ({r['tarn_make']:.2f} against {r['zstd_make']:.2f} s)" for n, r in slow) + "."))
    large = [(n, r) for n, r in everything if r["old"] >= (1 << 20)]
    heavy = [(n, r) for n, r in large if r["tarn_kib"] * 1024 > 9 * r["old"]]
    ratios = ", ".join(f"{r['tarn_kib'] * 1024 / r['old']:.1f}" for _, r in large)
    print(f"- tarn-diff peak memory at most 9 x the old file, on the {len(large)} files of 1 MiB or more "
          f"(below that the process's own few MiB dominate): "
          + ("met" if not heavy else f"**missed** on " + ", ".join(
              f"{n}/{r['file']} ({r['tarn_kib'] * 1024 / r['old']:.1f} x)" for n, r in heavy))
          + f" (peak / old: {ratios}).")
    for release, seconds, kib, sequential, *_ in packs:
        print(f"- tarn-pack on {release}: {seconds:.2f} s on all cores"
              + (f", {sequential[0]:.2f} s with --jobs 1 ({sequential[0] / seconds:.1f} x)" if sequential else "")
              + f", peak {kib / 1024:.0f} MiB.")
    print()
    mostly_new = [(n, r) for n, r in everything if "bzip2_alone" in r]
    if mostly_new:
        print("### Files mostly of new content: what the matching reuses")
        print()
        print("| file | new MB | exact MB | changed MB | extra MB | bzip2 -9 alone | tarn-diff | saved | "
              "zstd alone | zstd patch | saved |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for n, r in mostly_new:
            exact, changed, extra = r["reuse"]
            print(f"| {n}/{r['file']} | {mb(r['new'])} | {mb(exact)} | {mb(changed)} | {mb(extra)} "
                  f"| {r['bzip2_alone']:,} | {r['tarn']:,} | {pct(r['bzip2_alone'] - r['tarn'], r['bzip2_alone'])} "
                  f"| {r['zstd_alone']:,} | {r['zstd']:,} | {pct(r['zstd_alone'] - r['zstd'], r['zstd_alone'])} |")
        print()
    print("Reuse of tarn-diff's patches (new bytes: from the old file unchanged / changed / extra block), files of 1 MiB or more:")
    for n, r in everything:
        if r["reuse"]:
            exact, changed, extra = r["reuse"]
            print(f"- {n}/{r['file']}: {pct(exact, r['new'])} / {pct(changed, r['new'])} / {pct(extra, r['new'])}")
    print()
    elapsed = time.monotonic() - started
    print(f"Measuring took {int(elapsed // 60)} min {int(elapsed % 60)} s."
          + (f" {cache.hits} of the other makers' figures came from the cache "
             f"(measured {', '.join(sorted(cache.dates))})." if cache.hits else
             " Every figure was measured in this run."))


if __name__ == "__main__":
    main()
