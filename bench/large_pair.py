#!/usr/bin/env python3
"""A large old and new file from real data, and the TARNZ1 patch between them.

    bench/large_pair.py OUT_DIR SIZE_MIB

The old file is the regular files under /usr/lib and /usr/share, in name
order, one after another up to SIZE_MIB MiB. The new file is the old one with
64 KiB of every 64 MiB replaced by the bytes of the files under /usr/bin (a
release that changed a little everywhere). The patch says just that, in
hand-made triples: each 64 MiB a diff of zeros over the unchanged part, the
64 KiB as extra bytes, and a move of the old position past them; its blocks
are coded by the zstd command (windows of at most 2 MiB, content sizes in the
headers). Writes OUT_DIR/old, OUT_DIR/new, OUT_DIR/patch.
"""
import os
import struct
import subprocess
import sys

SEGMENT = 64 << 20
CHANGE = 64 << 10


def files_under(*roots):
    for root in roots:
        for folder, subfolders, names in os.walk(root):
            subfolders.sort()
            for name in sorted(names):
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    yield path


def stream(roots):
    while True:
        for path in files_under(*roots):
            try:
                with open(path, 'rb') as f:
                    while True:
                        piece = f.read(1 << 20)
                        if not piece:
                            break
                        yield piece
            except OSError:
                continue


def take(source, count, rest):
    pieces, held = [rest], len(rest)
    while held < count:
        piece = next(source)
        pieces.append(piece)
        held += len(piece)
    joined = b''.join(pieces)
    return joined[:count], joined[count:]


def integer(value):
    magnitude = abs(value)
    raw = bytearray(struct.pack('<Q', magnitude))
    if value < 0:
        raw[7] |= 0x80
    return bytes(raw)


def main():
    out, size = sys.argv[1], int(sys.argv[2]) << 20
    os.makedirs(out, exist_ok=True)
    old_source, new_source = stream(['/usr/lib', '/usr/share']), stream(['/usr/bin'])
    old_rest, new_rest = b'', b''
    triples, diff_total = [], 0
    with open(os.path.join(out, 'old'), 'wb') as old, open(os.path.join(out, 'new'), 'wb') as new, \
            open(os.path.join(out, 'extra.bin'), 'wb') as extra:
        done = 0
        while done < size:
            length = min(SEGMENT, size - done)
            same = max(length - CHANGE, 0)
            piece, old_rest = take(old_source, length, old_rest)
            old.write(piece)
            changed, new_rest = take(new_source, length - same, new_rest)
            new.write(piece[:same])
            new.write(changed)
            extra.write(changed)
            triples.append((same, length - same, length - same))
            diff_total += same
            done += length
    with open(os.path.join(out, 'control.bin'), 'wb') as control:
        for triple in triples:
            control.write(b''.join(integer(v) for v in triple))
    for name in ('control', 'extra'):
        subprocess.run(['zstd', '-q', '-f', '-3', os.path.join(out, name + '.bin'), '-o',
                        os.path.join(out, name + '.zst')], check=True)
    with open(os.path.join(out, 'diff.zst'), 'wb') as diff:
        zeros = subprocess.Popen(['head', '-c', str(diff_total), '/dev/zero'], stdout=subprocess.PIPE)
        subprocess.run(['zstd', '-q', '-1', '--no-check', '--stream-size=%d' % diff_total, '-c'],
                       stdin=zeros.stdout, stdout=diff, check=True)
        zeros.wait()
    blocks = [open(os.path.join(out, name + '.zst'), 'rb').read() for name in ('control', 'diff', 'extra')]
    with open(os.path.join(out, 'patch'), 'wb') as patch:
        patch.write(b'TARNZST1' + integer(len(blocks[0])) + integer(len(blocks[1])) + integer(size))
        for block in blocks:
            patch.write(block)
    for name in ('control.bin', 'extra.bin', 'control.zst', 'diff.zst', 'extra.zst'):
        os.remove(os.path.join(out, name))


if __name__ == '__main__':
    main()
