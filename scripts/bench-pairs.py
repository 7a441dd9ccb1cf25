#!/usr/bin/env python3
"""Measures tarn-diff, xdelta3 and zstd on pairs of real executables and
prints a markdown table with the goals checked. Called by bench-pairs.sh,
which fetches the pairs and builds the tools first.

Each maker runs once per pair under GNU time (wall seconds, peak resident
KiB); each patch is applied once, also timed, and the result compared with
the new file byte for byte. A mismatch or a failing tool stops the run.
"""
import argparse
import filecmp
import os
import platform
import shutil
import subprocess
import sys
import time

GNU_TIME = "/usr/bin/time"
MAKERS = ("tarn", "xd3", "zstd")


def commands(tool, tarn_diff, tarn_patch, old, new, patch, out):
    """Make and apply command lines for one maker."""
    if tool == "tarn":
        return [tarn_diff, old, new, patch], [tarn_patch, old, out, patch]
    if tool == "xd3":
        return (["xdelta3", "-e", "-9", "-f", "-s", old, new, patch],
                ["xdelta3", "-d", "-f", "-s", old, patch, out])
    # --long=31 on both sides: zstd sizes the window to the file anyway, but
    # the decoder refuses a window above 128 MiB (libxul) without it.
    return (["zstd", "-q", "-19", "--long=31", f"--patch-from={old}", new, "-o", patch, "-f"],
            ["zstd", "-q", "-d", "--long=31", f"--patch-from={old}", patch, "-o", out, "-f"])


def timed(argv, work):
    """Runs argv under GNU time; returns (seconds, peak KiB)."""
    report = os.path.join(work, "time.txt")
    result = subprocess.run([GNU_TIME, "-f", "%e %M", "-o", report] + argv,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"bench-pairs: {' '.join(argv)} failed ({result.returncode}):\n{result.stderr}")
    with open(report) as f:
        seconds, kib = f.read().split()[-2:]
    return float(seconds), int(kib)


def measure(name, pair_dir, args):
    old = os.path.join(pair_dir, "old")
    new = os.path.join(pair_dir, "new")
    row = {"pair": name, "old": os.path.getsize(old), "new": os.path.getsize(new)}
    for tool in MAKERS:
        patch = os.path.join(args.work, f"{name}.{tool}.patch")
        out = os.path.join(args.work, f"{name}.{tool}.out")
        make, apply = commands(tool, args.tarn_diff, args.tarn_patch, old, new, patch, out)
        row[tool + "_make"], row[tool + "_kib"] = timed(make, args.work)
        row[tool + "_bytes"] = os.path.getsize(patch)
        row[tool + "_apply"], _ = timed(apply, args.work)
        if not filecmp.cmp(out, new, shallow=False):
            sys.exit(f"bench-pairs: {tool} on {name}: applied output differs from new")
        os.remove(patch)
        os.remove(out)
        print(f"bench-pairs: {name} {tool}: {row[tool + '_bytes']} bytes, "
              f"{row[tool + '_make']:.2f} s, {row[tool + '_kib'] / 1024:.0f} MiB",
              file=sys.stderr, flush=True)
    return row


def mib(kib):
    return f"{kib / 1024:.0f}"


def trio(row, key, fmt):
    return "/".join(fmt(row[f"{t}_{key}"]) for t in MAKERS)


def percent(part, whole):
    return f"{100.0 * part / whole:.1f} %"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def report(rows, args, elapsed):
    print(f"Machine: {os.cpu_count()} cores, {cpu_model()}; load average at the start "
          f"{args.load}. tarn-diff: {args.label}. One run of each command.")
    print()
    print("| pair | old bytes | new bytes | tarn-diff bytes | xdelta3 bytes | zstd bytes "
          "| make s (tarn/xd3/zstd) | peak MiB (tarn/xd3/zstd) | apply s (tarn/xd3/zstd) |")
    print("|---|---:|---:|---:|---:|---:|---|---|---|")
    sec = lambda v: f"{v:.2f}"
    for r in rows:
        print(f"| {r['pair']} | {r['old']:,} | {r['new']:,} | {r['tarn_bytes']:,} "
              f"| {r['xd3_bytes']:,} | {r['zstd_bytes']:,} | {trio(r, 'make', sec)} "
              f"| {trio(r, 'kib', mib)} | {trio(r, 'apply', sec)} |")
    total = {k: sum(r[k] for r in rows) for k in rows[0] if k != "pair"}
    total_make = "/".join(sec(total[f"{t}_make"]) for t in MAKERS)
    total_apply = "/".join(sec(total[f"{t}_apply"]) for t in MAKERS)
    print(f"| **total** | {total['old']:,} | {total['new']:,} | {total['tarn_bytes']:,} "
          f"| {total['xd3_bytes']:,} | {total['zstd_bytes']:,} | {total_make} | | {total_apply} |")
    print()
    print("Goals:")

    bigger = [r for r in rows if r["tarn_bytes"] >= r["xd3_bytes"]]
    if not bigger:
        print("- Every tarn-diff patch smaller than xdelta3's: met.")
    else:
        worst = ", ".join(f"{r['pair']} by {r['tarn_bytes'] - r['xd3_bytes']:,} bytes "
                          f"({percent(r['tarn_bytes'] - r['xd3_bytes'], r['xd3_bytes'])})"
                          for r in bigger)
        print(f"- Every tarn-diff patch smaller than xdelta3's: missed on {len(bigger)} of "
              f"{len(rows)} pairs: {worst}.")

    over = total["tarn_bytes"] - total["zstd_bytes"]
    if over < 0:
        print(f"- Total tarn-diff below total zstd: met ({total['tarn_bytes']:,} against "
              f"{total['zstd_bytes']:,}, {percent(-over, total['zstd_bytes'])} smaller).")
    else:
        print(f"- Total tarn-diff below total zstd: missed by {over:,} bytes "
              f"({percent(over, total['zstd_bytes'])} over {total['zstd_bytes']:,}).")

    slow = [r for r in rows if r["tarn_make"] > r["zstd_make"]]
    if not slow:
        print("- tarn-diff make time at most zstd's on every pair: met.")
    else:
        print(f"- tarn-diff make time at most zstd's on every pair: missed on {len(slow)} of "
              f"{len(rows)} pairs: " + ", ".join(
                  f"{r['pair']} by {r['tarn_make'] - r['zstd_make']:.2f} s "
                  f"({r['tarn_make']:.2f} against {r['zstd_make']:.2f})" for r in slow) + ".")

    heavy = [r for r in rows if r["tarn_kib"] * 1024 > 9 * r["old"]]
    ratios = ", ".join(f"{r['pair']} {r['tarn_kib'] * 1024 / r['old']:.1f}" for r in rows)
    if not heavy:
        print(f"- tarn-diff peak memory at most 9 x old size on every pair: met "
              f"(peak / old: {ratios}).")
    else:
        print(f"- tarn-diff peak memory at most 9 x old size on every pair: missed on "
              f"{len(heavy)} of {len(rows)} pairs: " + ", ".join(
                  f"{r['pair']} by {mib(r['tarn_kib'] - 9 * r['old'] / 1024)} MiB "
                  f"({r['tarn_kib'] * 1024 / r['old']:.1f} x)" for r in heavy) +
              f" (peak / old: {ratios}).")
    print()
    print("Pairs:")
    for r in rows:
        source = os.path.join(args.cache, r["pair"], "source.txt")
        text = open(source).read().strip() if os.path.exists(source) else "(no source.txt)"
        print(f"- {r['pair']}: {text}")
    print()
    print(f"Measuring took {int(elapsed // 60)} min {int(elapsed % 60)} s.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--tarn-diff", required=True)
    parser.add_argument("--tarn-patch", required=True)
    parser.add_argument("--label", default="working tree")
    parser.add_argument("--load", default="")
    parser.add_argument("pairs", nargs="+")
    args = parser.parse_args()
    for tool in ("xdelta3", "zstd"):
        if shutil.which(tool) is None:
            sys.exit(f"bench-pairs: {tool} not found")
    started = time.monotonic()
    rows = [measure(name, os.path.join(args.cache, name), args) for name in args.pairs]
    report(rows, args, time.monotonic() - started)


if __name__ == "__main__":
    main()
