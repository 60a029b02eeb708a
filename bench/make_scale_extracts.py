#!/usr/bin/env python3
"""Synthetic extracts for the import scale benchmark.

Copies the sample extract (data/sample/monaco.osm.pbf) side by side on a
grid: copy k has every id raised by k * 10^10 and every coordinate moved by
its grid step, so that the copies neither share objects nor overlap. The
copies are written nodes first, then ways, then relations (sorted as
extracts are) through `osmium cat` into a PBF file of about the asked size.

    bench/make_scale_extracts.py --out DIR [--sizes 25,50,100,200]

writes DIR/scale-25.osm.pbf and so on (sizes in MB). Nothing of it belongs
in the repository.
"""
import argparse
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "data", "sample", "monaco.osm.pbf")
ID_STEP = 10**10
DLON, DLAT = 0.15, 0.07  # the sample spans 0.142 x 0.06 degrees


def read_sample():
    opl = subprocess.run(["osmium", "cat", "-f", "opl", SAMPLE, "-o", "-"], check=True,
                         stdout=subprocess.PIPE).stdout.decode("utf-8")
    kinds = {"n": [], "w": [], "r": []}
    for line in opl.splitlines():
        if line:
            kinds[line[0]].append(line.split(" "))
    return kinds


def shift_refs(field, prefix, off):
    # "Nn1,n2" or "Mw3@outer,n4@" : every member keeps its type letter.
    body = field[1:]
    if not body:
        return field
    out = []
    for m in body.split(","):
        if prefix == "N":
            out.append("n%d" % (int(m[1:]) + off))
        else:
            at = m.index("@")
            out.append("%s%d%s" % (m[0], int(m[1:at]) + off, m[at:]))
    return prefix + ",".join(out)


def write_copies(kinds, copies, pipe):
    cols = max(1, math.ceil(math.sqrt(copies)))
    for kind in ("n", "w", "r"):
        for k in range(copies):
            off = k * ID_STEP
            dx, dy = DLON * (k % cols), DLAT * (k // cols)
            lines = []
            for f in kinds[kind]:
                g = list(f)
                g[0] = "%s%d" % (kind, int(f[0][1:]) + off)
                for i in range(1, len(g)):
                    c = g[i][:1]
                    if kind == "n" and c == "x" and len(g[i]) > 1:
                        g[i] = "x%.7f" % (float(g[i][1:]) + dx)
                    elif kind == "n" and c == "y" and len(g[i]) > 1:
                        g[i] = "y%.7f" % (float(g[i][1:]) + dy)
                    elif kind == "w" and c == "N":
                        g[i] = shift_refs(g[i], "N", off)
                    elif kind == "r" and c == "M":
                        g[i] = shift_refs(g[i], "M", off)
                lines.append(" ".join(g))
            pipe.write(("\n".join(lines) + "\n").encode("utf-8"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--sizes", default="25,50,100,200")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    kinds = read_sample()
    per_copy = os.path.getsize(SAMPLE) / 1e6
    for mb in [int(s) for s in a.sizes.split(",")]:
        copies = max(1, round(mb / per_copy))
        dst = os.path.join(a.out, "scale-%d.osm.pbf" % mb)
        p = subprocess.Popen(["osmium", "cat", "-F", "opl", "-", "-o", dst, "-O"], stdin=subprocess.PIPE)
        write_copies(kinds, copies, p.stdin)
        p.stdin.close()
        if p.wait() != 0:
            sys.exit("osmium cat failed for " + dst)
        print("%s: %d copies, %.1f MB" % (dst, copies, os.path.getsize(dst) / 1e6))


if __name__ == "__main__":
    main()
