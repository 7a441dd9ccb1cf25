#!/usr/bin/env python3
"""One package from several old releases against a package from each alone.

Called by bench-releases.sh --series, which fetches the series and builds the
tools first. The series' folders (releases.txt, oldest first) are old
releases but the last, which is the new one.

- tarn-pack packs one package from every old release, and one package from
  each old release alone, on every core (GNU time: wall seconds, peak
  resident KiB; each run twice, the faster counted, as other work on the
  machine only ever slows a run).
- Package bytes: every file of the package but the updater and Loc.xml (the
  same stand-ins in each). Per old release also what zstd -19 --long=31
  --patch-from would ship (each changed file's patch, a file that release
  lacks compressed alone) and its changed and new files whole.
- With --wine, the real updater (update-bench.exe --release under Wine)
  applies the one package to each old release and compares the
  installation with the new release file for file.
- With --chart FILE, draws the comparison (matplotlib).

Prints markdown on stdout, progress on stderr. Figures only.
"""
import argparse
import concurrent.futures
import filecmp
import json
import os
import shutil
import subprocess
import sys

from bench_common import cpu_model, stand_in_tool, timed

def files_of(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = path
    return found


def package_bytes(package):
    return sum(os.path.getsize(p) for rel, p in files_of(package).items()
               if rel not in ("TarnUpdater.exe", "Loc.xml"))


def shipped_bytes(package):
    """Patches and whole files only, as tarn-pack's summary counts them."""
    return sum(os.path.getsize(p) for rel, p in files_of(package).items()
               if rel.startswith(("patches" + os.sep, "files" + os.sep)))


def pack(args, olds, new, out, report=None):
    """Packs twice, keeps the second package, returns the faster run."""
    argv = [os.path.join(args.bin, "tarn-pack"), "--updater", args.stand_in_updater,
            "--loc", args.stand_in_loc]
    if report:
        argv += ["--report", report]
    best = None
    for _ in range(2):
        shutil.rmtree(out, ignore_errors=True)
        summary = os.path.join(args.work, "pack.out")
        with open(summary, "w") as f:
            seconds, kib = timed(argv + olds + [new, out], args.work, "bench-series", stdout=f)
        if best is None or seconds < best[0]:
            best = (seconds, kib)
    with open(summary) as f:
        return best[0], best[1], f.read()


def zstd_one(task):
    old, new, work = task
    out = os.path.join(work, f"z.{os.getpid()}")
    argv = ["zstd", "-q", "-19", "--long=31", new, "-o", out, "-f"]
    if old:
        argv[4:4] = [f"--patch-from={old}"]
    subprocess.run(argv, check=True, stderr=subprocess.DEVNULL)
    size = os.path.getsize(out)
    os.remove(out)
    return size


def release_figures(old_root, new_files, args):
    """zstd's patches and the files whole for one old release."""
    tasks, whole, changed, lacking = [], 0, 0, 0
    old_files = files_of(old_root)
    for rel, new in new_files.items():
        old = old_files.get(rel)
        if old and os.path.getsize(old) == os.path.getsize(new) and filecmp.cmp(old, new, shallow=False):
            continue
        whole += os.path.getsize(new)
        if old:
            changed += 1
        else:
            lacking += 1
        tasks.append((old, new, args.work))
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.zstd_jobs) as pool:
        zstd = sum(pool.map(zstd_one, tasks, chunksize=16))
    return {"zstd": zstd, "whole": whole, "changed": changed, "lacking": lacking}


def apply_under_wine(args, old_root, new_root, package):
    argv = ["wine", args.update_bench, "--release", old_root, new_root, package, "--hooked-only"]
    if args.updater:
        argv += ["--updater", args.updater]
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            stdin=subprocess.DEVNULL, cwd=args.wine_cwd)
    lines = result.stdout.replace("\r", "").splitlines()
    total = next((l for l in lines if l.startswith("total")), "")
    failed = [l for l in lines if l.startswith("FAILED")]
    return result.returncode == 0, total, failed, lines


def chart(path, labels, figures, multi_bytes, alone_total, zstd_total, whole_total):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    mb = 1e6
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.8), gridspec_kw={"width_ratios": [3, 1.3]})
    width = 0.2
    series = [
        ("its share of the one package", [f["uses"] for f in figures], "#1f77b4"),
        ("a package from it alone", [f["alone_shipped"] for f in figures], "#ff7f0e"),
        ("zstd --patch-from", [f["zstd"] for f in figures], "#2ca02c"),
        ("its changed files whole", [f["whole"] for f in figures], "#7f7f7f"),
    ]
    for i, (name, values, colour) in enumerate(series):
        xs = [x + (i - 1.5) * width for x in range(len(labels))]
        bars = left.bar(xs, [v / mb for v in values], width, label=name, color=colour)
        left.bar_label(bars, labels=[f"{v / mb:.1f}" for v in values], fontsize=7, padding=2)
    left.set_yscale("log")
    left.set_ylim(top=max(f["whole"] for f in figures) / mb * 6)
    left.set_xticks(range(len(labels)), labels)
    left.set_ylabel("MB (log scale)")
    left.set_title("Per old release")
    left.legend(fontsize=8, loc="upper center", ncol=2)
    totals = [("one package\nfor all", multi_bytes, "#1f77b4"),
              ("one-release\npackages", alone_total, "#ff7f0e"),
              ("zstd patches,\nper release", zstd_total, "#2ca02c"),
              ("files whole,\nonce", whole_total, "#7f7f7f")]
    bars = right.bar(range(len(totals)), [t[1] / mb for t in totals], color=[t[2] for t in totals])
    right.bar_label(bars, labels=[f"{t[1] / mb:.1f}" for t in totals], fontsize=8, padding=2)
    right.set_yscale("log")
    right.set_ylim(top=whole_total / mb * 3)
    right.set_xticks(range(len(totals)), [t[0] for t in totals], fontsize=8)
    right.set_title("What the publisher ships")
    fig.suptitle("One package from every old release against a package from each alone")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--label", default="working tree")
    parser.add_argument("--load", default="")
    parser.add_argument("--chart")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--update-bench", dest="update_bench")
    parser.add_argument("--updater")
    parser.add_argument("--wine-cwd", dest="wine_cwd")
    parser.add_argument("--zstd-jobs", dest="zstd_jobs", type=int, default=6)
    parser.add_argument("series")
    args = parser.parse_args()

    base = os.path.join(args.cache, args.series)
    with open(os.path.join(base, "releases.txt")) as f:
        names = [line.strip() for line in f if line.strip()]
    olds = [os.path.join(base, n) for n in names[:-1]]
    new = os.path.join(base, names[-1])
    with open(os.path.join(base, "source.txt")) as f:
        source = f.read().strip()
    args.stand_in_updater, args.stand_in_loc = stand_in_tool(args.work)

    print(f"Machine: {os.cpu_count()} cores, {cpu_model()}; load average at the start {args.load}. "
          f"Tools: {args.label}. Each tarn-pack run twice, the faster counted.")
    print()
    print(f"Series {args.series} ({source}): old releases {', '.join(names[:-1])}; new {names[-1]}.")
    print()

    multi = os.path.join(args.work, "multi")
    report_path = os.path.join(args.work, "report.json")
    print("bench-series: packing one package from every old release", file=sys.stderr, flush=True)
    multi_seconds, multi_kib, multi_summary = pack(args, olds, new, multi, report_path)
    with open(report_path) as f:
        report = json.load(f)
    multi_bytes = package_bytes(multi)

    new_files = files_of(new)
    figures = []
    for index, old in enumerate(olds):
        name = names[index]
        print(f"bench-series: {name}: a package from it alone, zstd", file=sys.stderr, flush=True)
        out = os.path.join(args.work, f"alone-{index}")
        seconds, kib, _ = pack(args, [old], new, out)
        alone = package_bytes(out)
        alone_shipped = shipped_bytes(out)
        shutil.rmtree(out)
        f = release_figures(old, new_files, args)
        uses = report["totals"]["perRelease"][index]["usesBytes"]
        f.update({"name": name, "alone": alone, "alone_shipped": alone_shipped, "seconds": seconds, "kib": kib, "uses": uses,
                  "estimate": report["totals"]["perRelease"][index]["aloneBytes"]})
        figures.append(f)

    # Changed files: those the new release has and every old release has too,
    # changed in at least one: for them whole or patched is a choice.
    changed = [e for e in report["files"] if e["action"] != "unchanged"
               and all(o["size"] is not None for o in e["old"])]
    whole = [e for e in changed if e["action"].startswith("copy") or e["wholeBytes"] > 0]
    lacking = [e for e in report["files"] if any(o["size"] is None for o in e["old"])]
    alone_total = sum(f["alone"] for f in figures)
    alone_seconds = sum(f["seconds"] for f in figures)
    zstd_total = sum(f["zstd"] for f in figures)
    whole_total = sum(f["whole"] for f in figures)
    # One set of whole files brings every release: each file any of them needs.
    whole_once = report["totals"]["filesWholeBytes"]

    print("Package bytes: every file but the updater and Loc.xml (the script included). A release's "
          "share: the patches and whole files its updater uses; a package from it alone: its "
          "patches and whole files (in brackets with its script).")
    print()
    print("| old release | its share of the one package | package from it alone | report's estimate "
          "| zstd --patch-from | its changed files whole | changed / lacking files | tarn-pack alone s |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for f in figures:
        print(f"| {f['name']} | {f['uses']:,} | {f['alone_shipped']:,} ({f['alone']:,}) | {f['estimate']:,} "
              f"| {f['zstd']:,} | {f['whole']:,} | {f['changed']} / {f['lacking']} | {f['seconds']:.2f} |")
    print(f"| **together** | one package: **{multi_bytes:,}** | **{alone_total:,}** with the scripts | "
          f"| {zstd_total:,} | {whole_total:,} ({whole_once:,} once) | | {alone_seconds:.2f} |")
    print()
    print(f"tarn-pack from the {len(olds)} old releases: {multi_seconds:.2f} s on all cores, peak "
          f"{multi_kib / 1024:.0f} MiB; the {len(olds)} one-release runs {alone_seconds:.2f} s together.")
    print()
    print("### Goals")
    print()
    ratio = multi_bytes / alone_total
    print(f"- One package at most 1.05 x the {len(olds)} one-release packages together: "
          f"{'met' if ratio <= 1.05 else '**missed**'} ({multi_bytes:,} against {alone_total:,}, {ratio:.3f} x).")
    print(f"- Fewer than half the changed files whole: {'met' if 2 * len(whole) < len(changed) else '**missed**'} "
          f"({len(whole)} of {len(changed)} changed files whole; {len(lacking)} files some old release "
          f"lacks, brought whole).")
    time_ratio = multi_seconds / alone_seconds
    print(f"- tarn-pack at most 1.3 x the one-release runs together: "
          f"{'met' if time_ratio <= 1.3 else '**missed**'} ({multi_seconds:.2f} s against {alone_seconds:.2f} s, "
          f"{time_ratio:.2f} x).")
    if args.wine:
        results = []
        for index, old in enumerate(olds):
            print(f"bench-series: {names[index]}: the real updater under Wine", file=sys.stderr, flush=True)
            ok, total, failed, lines = apply_under_wine(args, old, new, multi)
            results.append((names[index], ok, total, failed, lines))
        every = all(r[1] for r in results)
        print(f"- The real updater under Wine brings each old release to the new one file for file: "
              f"{'met' if every else '**missed**'}: " + "; ".join(
                  f"{n}: " + (("every file the new version, " + " ".join(t.split()[1:2]) + " s to \"Done!\"")
                              if ok else f"{len(fl)} problems, first: " + " / ".join(
                                  l[len("FAILED: "):] for l in fl[:2]) if fl else "failed: " + " / ".join(ls[-3:]))
                  for n, ok, t, fl, ls in results) + ".")
    else:
        print("- The real updater under Wine: not run (--wine).")
    print()
    print("The summary of tarn-pack from every old release:")
    print()
    print("```")
    print(multi_summary.strip().replace(args.cache + "/", ""))
    print("```")
    if args.chart:
        chart(args.chart, [f["name"] for f in figures], figures, multi_bytes, alone_total, zstd_total,
              whole_once)
        print()
        print(f"Chart: {args.chart}")


if __name__ == "__main__":
    main()
