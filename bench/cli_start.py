#!/usr/bin/env python3
"""Whole command-line processes against their references, in one run.

    bench/cli_start.py BUILD_DIR [RUNS]

Pairs, each timed as a whole process (start-up, work, exit) from fork to
reap, A and B in turn so that a drift of the machine's speed hits both:

  torvanel --version        against /bin/true
  torvanel-draw --version   against /bin/true  (the program with the window
                            and drawing libraries: the start-up the light
                            command line avoids)
  torvanel route            against routino-router --shortest, same pair,
                            on the sample map (Routino's database made from
                            the same extract by planetsplitter)
  torvanel-draw route       against the same

Prints the median of each side and the median of the pair ratios A/B (the
figure to quote) with the lowest and highest ratio, and the median of each
side's minor page faults (a fresh page costs a few microseconds here: a
large share of a short process).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FROM = (7.4200, 43.7350)
TO = (7.4300, 43.7400)


def run_once(argv, faults=None):
    t = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - t
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise subprocess.CalledProcessError(p.returncode, argv)
    if faults is not None:
        faults.append(usage.ru_minflt)
    return elapsed


def pair(name, a, b, runs):
    for _ in range(3):  # warm-up, not counted
        run_once(a)
        run_once(b)
    ta, tb, fa, fb = [], [], [], []
    for _ in range(runs):
        ta.append(run_once(a, fa))
        tb.append(run_once(b, fb))
    ratios = sorted(x / y for x, y in zip(ta, tb))
    print(f"| {name} | {statistics.median(ta) * 1e3:.2f} | {statistics.median(tb) * 1e3:.2f} | "
          f"{statistics.median(ratios):.2f} | {ratios[0]:.2f}-{ratios[-1]:.2f} | "
          f"{statistics.median(fa):.0f} / {statistics.median(fb):.0f} |")


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sample = os.path.join(top, "data", "sample")
    light, draw = os.path.join(build, "torvanel"), os.path.join(build, "torvanel-draw")
    work = tempfile.mkdtemp(prefix="bench_cli_")
    try:
        print("| A against B | A ms | B ms | A/B (median of pairs) | lowest-highest | page faults A / B |")
        print("|---|---|---|---|---|---|")
        pair("torvanel --version / true", [light, "--version"], ["/bin/true"], runs)
        pair("torvanel-draw --version / true", [draw, "--version"], ["/bin/true"], runs)
        if not shutil.which("routino-router"):
            print("routino-router not found: the route pairs are skipped", file=sys.stderr)
            return
        db = os.path.join(work, "routino")
        os.mkdir(db)
        subprocess.run(["planetsplitter", "--dir=" + db, "--tagging=/usr/share/routino/tagging.xml",
                        os.path.join(sample, "monaco.osm.pbf")], stdout=subprocess.DEVNULL, check=True)
        routino = ["routino-router", "--dir=" + db, "--profiles=/usr/share/routino/profiles.xml", "--profile=motorcar",
                   "--shortest", f"--lon1={FROM[0]}", f"--lat1={FROM[1]}", f"--lon2={TO[0]}", f"--lat2={TO[1]}",
                   "--quiet", "--output-none"]
        route = ["route", "--config-dir", os.path.join(work, "cfg"), "--data-dir", sample, "--log-dir",
                 os.path.join(work, "log"), "--from", f"{FROM[0]},{FROM[1]}", "--to", f"{TO[0]},{TO[1]}"]
        pair("torvanel route / routino-router", [light] + route, routino, runs)
        pair("torvanel-draw route / routino-router", [draw] + route, routino, runs)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
