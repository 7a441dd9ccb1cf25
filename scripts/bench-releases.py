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

For files whose new version is mostly new content, the reuse is shown: the
new bytes tarn-diff's patch takes from the old file unchanged (diff byte 0),
changed (diff byte not 0) and from the extra block, and what reusing the old
file saves over compressing the new one alone, for bzip2 -9 (the format's
coder) and for zstd.
"""
import argparse
import bz2
import filecmp
import os
import platform
import shutil
import subprocess
import sys
import time

GNU_TIME = "/usr/bin/time"
MAKERS = ("tarn", "zstd", "xd3")
FIXED_COST = 160  # the format's header and three bzip2 streams' framing


def timed(argv, work, stdout=subprocess.DEVNULL):
    report = os.path.join(work, "time.txt")
    result = subprocess.run([GNU_TIME, "-f", "%e %M", "-o", report] + argv,
                            stdout=stdout, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"bench-releases: {' '.join(argv)} failed ({result.returncode}):\n{result.stderr}")
    with open(report) as f:
        seconds, kib = f.read().split()[-2:]
    return float(seconds), int(kib)


def commands(tool, args, old, new, patch, out):
    if tool == "tarn":
        return ([os.path.join(args.bin, "tarn-diff"), old, new, patch],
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


def reuse(patch_path):
    """(exact, changed, extra) new bytes of a BSDIFF40 patch."""
    with open(patch_path, "rb") as f:
        data = f.read()
    control_length, diff_length = offt(data[8:16]), offt(data[16:24])
    start = 32 + control_length
    diff = bz2.decompress(data[start:start + diff_length])
    extra_length = len(bz2.decompress(data[start + diff_length:]))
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
    tool = os.path.join(args.work, "tool")
    os.makedirs(tool, exist_ok=True)
    for name, text in (("TarnUpdater.exe", "updater"), ("Loc.xml", "<Loc/>")):
        with open(os.path.join(tool, name), "w") as f:
            f.write(text)
    argv = [os.path.join(args.bin, "tarn-pack"), "--updater", os.path.join(tool, "TarnUpdater.exe"),
            "--loc", os.path.join(tool, "Loc.xml")]
    if jobs:
        argv += ["--jobs", str(jobs)]
    report = os.path.join(args.work, "pack.out")
    with open(report, "w") as f:
        seconds, kib = timed(argv + [old_root, new_root, out], args.work, stdout=f)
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


def measure_file(release, rel, old_root, new_root, package, args):
    old, new = os.path.join(old_root, rel), os.path.join(new_root, rel)
    row = {"file": rel, "old": os.path.getsize(old), "new": os.path.getsize(new)}
    shipped_patch = os.path.join(package, "patches", rel + ".bsdiff")
    if os.path.isfile(shipped_patch):
        row["pack"], row["choice"] = os.path.getsize(shipped_patch), "patch"
    else:
        row["pack"], row["choice"] = os.path.getsize(os.path.join(package, "files", rel)), "whole"
    for tool in MAKERS:
        patch = os.path.join(args.work, f"p.{tool}")
        out = os.path.join(args.work, f"o.{tool}")
        make, apply = commands(tool, args, old, new, patch, out)
        row[tool + "_make"], row[tool + "_kib"] = timed(make, args.work)
        row[tool] = os.path.getsize(patch)
        timed(apply, args.work)
        if not filecmp.cmp(out, new, shallow=False):
            sys.exit(f"bench-releases: {tool} on {release}/{rel}: applied output differs from new")
        if tool == "tarn":
            if row["choice"] == "patch" and not filecmp.cmp(patch, shipped_patch, shallow=False):
                sys.exit(f"bench-releases: {release}/{rel}: tarn-pack shipped another patch than tarn-diff makes")
            row["reuse"] = reuse(patch) if row["new"] >= (1 << 20) else None
        os.remove(patch)
        os.remove(out)
    exact_changed_extra = row["reuse"]
    if exact_changed_extra and exact_changed_extra[2] > row["new"] // 2:
        # Mostly new content: what each coder gains from the old file.
        alone = os.path.join(args.work, "alone")
        with open(alone, "wb") as f:
            subprocess.run(["bzip2", "-9", "-c", new], stdout=f, check=True)
        row["bzip2_alone"] = os.path.getsize(alone)
        subprocess.run(["zstd", "-q", "-19", "--long=31", new, "-o", alone, "-f"], check=True)
        row["zstd_alone"] = os.path.getsize(alone)
        os.remove(alone)
    print(f"bench-releases: {release}/{rel}: pack {row['pack']} ({row['choice']}), tarn {row['tarn']} "
          f"{row['tarn_make']:.2f} s, zstd {row['zstd']} {row['zstd_make']:.2f} s, xd3 {row['xd3']} "
          f"{row['xd3_make']:.2f} s", file=sys.stderr, flush=True)
    return row


def pct(part, whole):
    return f"{100.0 * part / whole:.1f} %" if whole else "-"


def mb(value):
    return f"{value / 1e6:.1f}"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--label", default="working tree")
    parser.add_argument("--load", default="")
    parser.add_argument("--jobs-1", action="store_true", dest="jobs1")
    parser.add_argument("releases", nargs="+")
    args = parser.parse_args()
    for tool in ("xdelta3", "zstd", "bzip2"):
        if shutil.which(tool) is None:
            sys.exit(f"bench-releases: {tool} not found")
    started = time.monotonic()
    print(f"Machine: {os.cpu_count()} cores, {cpu_model()}; load average at the start {args.load}. "
          f"Tools: {args.label}. One run of each command.")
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
        rows = [measure_file(release, rel, old_root, new_root, package, args) for rel in changed]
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
    over = total["pack"] - total["zstd"]
    print(f"- What tarn-pack ships for the changed files at most zstd's patches in total: "
          + (f"met ({total['pack']:,} against {total['zstd']:,}, {total['pack'] / total['zstd']:.3f} of it)."
             if over <= 0 else
             f"**missed** by {over:,} bytes ({total['pack']:,} against {total['zstd']:,}: "
             f"{total['pack'] / total['zstd']:.3f} of it; xdelta3 {total['xd3']:,})."))
    for release, *_ in packs:
        part = [r for name, r in everything if name == release]
        p, z = sum(r["pack"] for r in part), sum(r["zstd"] for r in part)
        print(f"  - {release}: {p:,} against {z:,} ({p / z:.3f})")
    bigger = [(n, r) for n, r in everything if r["pack"] > r["xd3"] + FIXED_COST]
    print(f"- No file's patch larger than xdelta3's by more than {FIXED_COST} bytes: "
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
    print(f"Measuring took {int(elapsed // 60)} min {int(elapsed % 60)} s.")


if __name__ == "__main__":
    main()
