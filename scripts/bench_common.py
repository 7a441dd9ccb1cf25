"""What the release benchmarks (bench-releases.py, bench-series.py) share:
a command timed by GNU time, the machine's processor, the stand-in updater
and Loc.xml that tarn-pack ships."""
import os
import platform
import subprocess
import sys

GNU_TIME = "/usr/bin/time"


def timed(argv, work, who, stdout=subprocess.DEVNULL):
    """(wall seconds, peak resident KiB) of a command that must succeed."""
    report = os.path.join(work, "time.txt")
    result = subprocess.run([GNU_TIME, "-f", "%e %M", "-o", report] + argv,
                            stdout=stdout, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"{who}: {' '.join(argv)} failed ({result.returncode}):\n{result.stderr}")
    with open(report) as f:
        seconds, kib = f.read().split()[-2:]
    return float(seconds), int(kib)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def stand_in_tool(work):
    """(updater, Loc.xml) for tarn-pack to ship: their bytes are not measured."""
    tool = os.path.join(work, "tool")
    os.makedirs(tool, exist_ok=True)
    paths = (os.path.join(tool, "TarnUpdater.exe"), os.path.join(tool, "Loc.xml"))
    for path, text in zip(paths, ("updater", "<Loc/>")):
        with open(path, "w") as f:
            f.write(text)
    return paths
