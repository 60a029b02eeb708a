#!/usr/bin/env python3
"""Import at scale: `torvanel import` of the synthetic extracts against
`osmium cat -f opl` of the same files, both pinned to the same cores.

    bench/make_scale_extracts.py --out DIR          # once, about 380 MB
    bench/import_scale.py --dir DIR [--cores 2] [--binary build/release/torvanel]

DIR may also come from TORVANEL_BENCH_SCALE_DIR; without it (or without the
files) the benchmark says so and ends with status 0. For each extract it
prints one JSON line: wall time and peak resident memory of both, their
ratios, the import's seconds and MiB per MB of input, and the `tile check`
result of the imported map (which must be clean).
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(cmd, cores):
    """Wall seconds and peak RSS (MiB) of one pinned run; raises on failure."""
    pinned = ["taskset", "-c", "0-%d" % (cores - 1)] + cmd
    t0 = time.monotonic()
    p = subprocess.Popen(pinned, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    err = p.stderr.read().decode("utf-8", "replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed: %s" % (cmd[0], err.strip()[-400:]))
    return wall, ru.ru_maxrss / 1024.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", default=os.environ.get("TORVANEL_BENCH_SCALE_DIR", ""))
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "release", "torvanel"))
    ap.add_argument("--cores", type=int, default=2)
    ap.add_argument("--sizes", default="25,50,100,200")
    a = ap.parse_args()
    files = [os.path.join(a.dir, "scale-%s.osm.pbf" % s) for s in a.sizes.split(",")] if a.dir else []
    files = [f for f in files if os.path.exists(f)]
    if not files:
        print("import_scale: skipped: no extracts (make them with bench/make_scale_extracts.py --out DIR, "
              "then pass --dir DIR or TORVANEL_BENCH_SCALE_DIR)")
        return 0
    if os.cpu_count() < a.cores:
        sys.exit("only %d cores" % os.cpu_count())
    for f in files:
        mb = os.path.getsize(f) / 1e6
        with tempfile.TemporaryDirectory(prefix="tv_scale_") as tmp:
            dirs = ["--config-dir", os.path.join(tmp, "cfg"), "--log-dir", os.path.join(tmp, "log")]
            out = os.path.join(tmp, "map")
            t_imp, m_imp = measure([a.binary, "import", "--quiet", f, "--out", out] + dirs, a.cores)
            check = subprocess.run([a.binary, "tile", "check", out] + dirs, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT).stdout.decode().strip().splitlines()[-1]
            shutil_out = os.path.join(tmp, "out.opl")
            t_ref, m_ref = measure(["osmium", "cat", "-O", "-f", "opl", "-o", shutil_out, f], a.cores)
        print(json.dumps({
            "file": os.path.basename(f), "mb": round(mb, 1), "cores": a.cores,
            "import_s": round(t_imp, 2), "import_peak_mib": round(m_imp), "osmium_cat_s": round(t_ref, 2),
            "osmium_cat_peak_mib": round(m_ref), "x_osmium_cat": round(t_imp / t_ref, 2),
            "s_per_mb": round(t_imp / mb, 3), "mib_per_mb": round(m_imp / mb, 2), "tile_check": json.loads(check),
        }), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
