#!/usr/bin/env python3
"""Runs docs/publishing.md as a publisher would: every command block of one
form, in the document's order, in a folder holding small release folders
named as the document names them, then checks what the text promises.

  publishing_doc.py --native DIST_NATIVE WORK_DIR
      the `sh` blocks with bash, DIST_NATIVE on PATH
  publishing_doc.py --windows DIST_WINDOWS WORK_DIR
      the `bat` blocks with Wine's cmd, DIST_WINDOWS on its PATH; then the
      signed package is applied to a copy of each old release by its own
      TarnUpdater.exe (Wine's environment comes from scripts/wine-env.sh)

A block whose fence carries a word beginning "needs-" (a timestamp server,
say) cannot run here and is skipped, saying so. Exit code 0 when all ran and
held, 77 when the tools' folder lacks the updater (no Windows build), 1
otherwise.
"""

import json
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCUMENT = os.path.join(ROOT, "docs", "publishing.md")
REGISTRY_KEY = r"HKLM\SOFTWARE\Sandvale\Orlith"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def blocks(text):
    """Every fenced block: (info words, its lines)."""
    found = []
    fence = re.compile(r"^( *)```(.*)$")
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = fence.match(lines[i])
        if not m:
            i += 1
            continue
        indent, info = len(m.group(1)), m.group(2).split()
        body = []
        i += 1
        while i < len(lines) and not fence.match(lines[i]):
            body.append(lines[i][indent:])
            i += 1
        found.append((info, body))
        i += 1
    return found


def commands(lines, continuation):
    """A block's commands, a line that ends in the continuation mark joined
    with the next as the shell itself joins them."""
    out, current = [], ""
    for line in lines:
        if not line.strip():
            continue
        if line.rstrip().endswith(continuation):
            current += line.rstrip()[:-1] + " "
            continue
        out.append(current + line.strip())
        current = ""
    if current:
        out.append(current.strip())
    return out


# ---- The release folders the document packs --------------------------------

def write(path, data, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def body(seed, size):
    """Bytes that change a little from release to release, as a game's do."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += b"%08d block of the game's data %d\r\n" % (n, (n * 7919) % 1000)
        n += 1
    out = out[:size]
    for k in range(seed):
        at = (k * 2749 + 101) % max(1, size - 16)
        out[at:at + 12] = b"release %04d" % seed
    return bytes(out)


RELEASES = ["1.0", "1.1", "1.2", "1.3"]


def make_releases(work):
    for n, release in enumerate(RELEASES):
        folder = os.path.join(work, "Orlith-" + release)
        mtime = 1700000000 + n * 86400
        files = {
            "Orlith.exe": body(n + 1, 40000 + n * 512),
            "data/world.pak": body(n + 3, 120000),
            "readme.txt": b"Orlith\r\n",
            "musique/th\u00e8me.ogg": body(1, 3000),
        }
        if n < 3:
            files["data/old.pak"] = body(2, 5000)
        if n >= 2:
            files["maps/north.map"] = body(n, 2000)
        for name, data in files.items():
            write(os.path.join(folder, *name.split("/")), data, mtime)


def tree(folder):
    out = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


# ---- Running the blocks -----------------------------------------------------

def run_native(command, work, tools):
    environment = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""))
    return subprocess.run(["bash", "-c", command], cwd=work, env=environment,
                          capture_output=True, stdin=subprocess.DEVNULL)


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], capture_output=True, text=True,
                          check=True).stdout.strip()


def run_windows(command, work, tools):
    batch = os.path.join(work, ".command.bat")
    with open(batch, "w", newline="\r\n") as f:
        f.write("@echo off\n" + command + "\nexit /b %errorlevel%\n")
    environment = dict(os.environ, WINEPATH=windows_path(tools))
    try:
        return subprocess.run(["wine", "cmd", "/c", ".command.bat"], cwd=work, env=environment,
                              capture_output=True, stdin=subprocess.DEVNULL)
    finally:
        os.remove(batch)


def text_of(result):
    return (result.stdout + result.stderr).decode("utf-8", "replace")


# ---- What the text promises -------------------------------------------------

def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_packages(work, outputs):
    # The first example: a package as it stands, with its release and delete.
    first = os.path.join(work, "OrlithUpdate-1.1")
    for name in ("TarnUpdater.exe", "Loc.xml", "UpdaterScript.xml"):
        check(os.path.isfile(os.path.join(first, name)), "OrlithUpdate-1.1 holds " + name)
    if os.path.isfile(os.path.join(first, "UpdaterScript.xml")):
        script = read(os.path.join(first, "UpdaterScript.xml")).decode("utf-8")
        check('<release name="1.1" order="11"/>' in script, "the first package names its release")
        check('folder="appdata" target="shadercache.bin"' in script,
              "the first package deletes shadercache.bin from application data")
        check(read(os.path.join(first, "Loc.xml")) == read(os.path.join(ROOT, "resources", "Loc.xml")),
              "the package's Loc.xml is the shipped one")

    # Several releases at once, with the report.
    report_path = os.path.join(work, "OrlithUpdate-1.3.json")
    check(os.path.isfile(report_path), "the report OrlithUpdate-1.3.json was written")
    if os.path.isfile(report_path):
        report = json.loads(read(report_path))
        check(report.get("tool") == "tarn-pack", "the report names its tool")
        check(report.get("release") == {"name": "1.3", "order": 13}, "the report names the release")
        check([r["folder"] for r in report.get("oldReleases", [])] ==
              ["Orlith-1.0", "Orlith-1.1", "Orlith-1.2"], "the report lists the three old releases")
        removed = [r.get("path") for r in report.get("removed", [])]
        check(any(p and p.replace("\\", "/") == "data/old.pak" for p in removed),
              "the report lists data/old.pak as removed")

    # The key pair, in the folder the text has the publisher make.
    secret = os.path.join(work, "keys", "orlith.key")
    public = secret + ".pub"
    check(os.path.isfile(secret) and os.path.isfile(public), "keys/orlith.key and .pub were made")
    public_hex = ""
    if os.path.isfile(public):
        line = read(public).decode().strip()
        check(re.fullmatch(r"tarn-ed25519-public [0-9a-f]{64}", line) is not None,
              "the public key file is one line of the documented form")
        public_hex = line.split()[-1]
        check(public_hex in outputs.get("new-key", ""), "--new-key printed the public key")
    if os.path.isfile(secret):
        check(re.fullmatch(r"tarn-ed25519-secret [0-9a-f]{64}", read(secret).decode().strip())
              is not None, "the private key file is one line of the documented form")

    # The signed package: the signature beside the script, the key in the summary.
    signed = os.path.join(work, "OrlithUpdate-1.3-signed")
    signature = os.path.join(signed, "UpdaterScript.sig")
    check(os.path.isfile(signature) and len(read(signature)) == 64,
          "the signed package holds a 64-byte UpdaterScript.sig")
    if os.path.isfile(os.path.join(signed, "UpdaterScript.xml")):
        script = read(os.path.join(signed, "UpdaterScript.xml")).decode("utf-8")
        check("newSha256=" in script and "<loc sha256=" in script,
              "the signed script carries the hashes")
    check(public_hex != "" and "Signed with the public key " + public_hex in outputs.get("sign", ""),
          "the signed pack's summary names the public key")


# Each package the document makes, the releases it brings up and the one it brings.
APPLIED = [("OrlithUpdate-1.1", ["1.0"], "1.1"),
           ("OrlithUpdate-1.3-signed", ["1.0", "1.1", "1.2"], "1.3")]


def apply_one(work, name, release, brought):
    install = os.path.join(work, "installed-" + release)
    shutil.rmtree(install, ignore_errors=True)
    shutil.copytree(os.path.join(work, "Orlith-" + release), install)
    subprocess.run(["wine", "reg", "delete", REGISTRY_KEY, "/f"], capture_output=True)
    subprocess.run(["wine", "reg", "add", REGISTRY_KEY, "/v", "InstallPath", "/t", "REG_SZ",
                    "/d", windows_path(install), "/f"], capture_output=True, check=True)
    package = os.path.join(work, name)
    code = subprocess.run(["wine", os.path.join(package, "TarnUpdater.exe"), "/quiet"], cwd=work,
                          capture_output=True, stdin=subprocess.DEVNULL).returncode
    log = os.path.join(package, "TarnUpdater.log")
    shown = read(log).decode("utf-8", "replace") if code != 0 and os.path.isfile(log) else ""
    check(code == 0, "%s applied to %s (exit code %d)\n%s" % (name, release, code, shown))
    check(tree(install) == tree(os.path.join(work, "Orlith-" + brought)),
          "%s brought %s to %s" % (name, release, brought))


def apply_with_updater(work):
    """Each package brings a copy of each release it is for to its own; the
    game's registry key is put back as it was."""
    saved = os.path.join(work, "registry.reg")
    had_key = subprocess.run(["wine", "reg", "export", REGISTRY_KEY, windows_path(saved)],
                             capture_output=True).returncode == 0
    try:
        for name, releases, brought in APPLIED:
            for release in releases:
                apply_one(work, name, release, brought)
    finally:
        subprocess.run(["wine", "reg", "delete", REGISTRY_KEY, "/f"], capture_output=True)
        if had_key:
            subprocess.run(["wine", "reg", "import", windows_path(saved)], capture_output=True)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("--native", "--windows"):
        print(__doc__.strip().split("\n\n")[1])
        return 2
    windows = sys.argv[1] == "--windows"
    tools, work = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    if not os.path.isfile(os.path.join(tools, "TarnUpdater.exe")):
        print("no TarnUpdater.exe in %s (the Windows build is missing): skipped" % tools)
        return 77
    form, continuation, run = ("bat", "^", run_windows) if windows else ("sh", "\\", run_native)
    # The folder as a publisher gets it: the updater, its table, the three
    # tools and the text that says what they are.
    suffix = ".exe" if windows else ""
    for name in ["Loc.xml", "PUBLISHERS.txt"] + [t + suffix for t in ("tarn-pack", "tarn-diff",
                                                                      "tarn-patch")]:
        check(os.path.isfile(os.path.join(tools, name)), "the tools' folder holds " + name)

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    make_releases(work)

    with open(DOCUMENT, encoding="utf-8") as f:
        document = f.read()
    outputs = {}
    ran = 0
    for info, lines in blocks(document):
        if not info or info[0] != form:
            continue
        needs = [word for word in info[1:] if word.startswith("needs-")]
        for command in commands(lines, continuation):
            if needs:
                print("skipped (%s): %s" % (", ".join(needs), command))
                continue
            print("$ " + command)
            result = run(command, work, tools)
            output = text_of(result)
            sys.stdout.write(output)
            ran += 1
            check(result.returncode == 0, "exit code %d: %s" % (result.returncode, command))
            check("warning" not in output, "no warning from: " + command)
            if "--new-key" in command:
                outputs["new-key"] = output
            if "--sign" in command:
                outputs["sign"] = result.stdout.decode("utf-8", "replace").strip()
    check(ran >= 5, "the document has its commands in the %s form (%d ran)" % (form, ran))

    check_packages(work, outputs)
    if windows:
        apply_with_updater(work)

    if failures:
        print("%d of the document's promises did not hold" % len(failures))
        return 1
    print("the document ran as written: %d commands" % ran)
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
