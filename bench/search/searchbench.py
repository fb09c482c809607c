#!/usr/bin/env python3
"""The optimiser benchmark: arms search shipped lattices (--lattices, by default
capture, rfchannel and chicane) at a particle divisor for a budget of tracker runs,
repeated over seeds; each arm's best stored design at every budget point is then
rerun with all particles for its true score.

Arms (--arms, comma-separated):
  default       the client with its built-in TrialType ratios
  random        the client with only the Random TrialType
  distribution  the client with only the Distribution TrialType
  cmaes         a separable CMA-ES (bench/search/sepcma.py) that drives the client
                through TEST entries of the queue file, each genome run once
  NAME=RATIOS   the client with a ratios line, e.g. d10=Distribution=10 (names
                that the line lacks keep their built-in ratios)

Every client arm runs "zelvar -c -once -/D LATTICE" once per tracker run (a new
genome, or a rerun of a quarantined best), with auto-send, downloads and pruning
off. The best stored design at a budget point is the highest score that
results.txt holds after that many runs. Its true score is the mean of --rechecks
runs of it with all particles (TEST entries, each its own tracker seed).

Per lattice the tables give the true best score, each arm's true score as a share
of the CMA-ES reference's at the same budget (ratio of the means over seeds), the
stored best, the bias of the stored best against its true score ((stored - true) /
true, mean over seeds) and the share of a client arm's runs that were reruns of
quarantined designs.

Example: python3 bench/search/searchbench.py --app build/app --budget 400 --seeds 3 --lattices capture
"""

import argparse
import errno
import json
import math
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sepcma import SepCMA  # noqa: E402

TRIALTYPES = ["Random", "Mutate", "Crossover", "Interpolate", "Extrapolate", "MuSpherical", "MuOne", "Extreme",
              "LocalGrad", "TopoSmooth", "CellDouble", "CellDelete", "CellCommute", "Distribution"]
RUN_TIMEOUT = 1800  # seconds for one zelvar process

children = set()
children_lock = threading.Lock()
stopping = threading.Event()


def only(name):
    return "".join("%s=%d;" % (t, 1 if t == name else 0) for t in TRIALTYPES)


def config_text(threads, rechecks, ratios):
    lines = [
        "Threads (number or 'auto'): %d" % threads,
        "Auto-send results ([Y]es, [N]o): N",
        "Auto-save interval (seconds; 0 for no save): 0",
        "Update lattice files from web every N hours (0=don't): 0",
        "Download sample results file after a number of hours (0=don't, min. 6): 0",
        "Results file maximum size before pruning (MB, 0 to disable): 0",
        "Sleep on battery power: N",
        "CPU throttle (%): 100",
        "Rechecks for best-so-far results (min. 5): %d" % rechecks,
    ]
    if ratios:
        lines.append("TrialType ratios: " + ratios)
    return "\n".join(lines) + "\n"


def make_folder(app, folder, config):
    """A program folder of its own: a copy of zelvar (it works in its own folder),
    links to the shipped lattices and data files, and the configuration."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    shutil.copy2(os.path.join(app, "zelvar"), os.path.join(folder, "zelvar"))
    for d in ("lattices", "datafiles"):
        os.symlink(os.path.abspath(os.path.join(app, d)), os.path.join(folder, d))
    with open(os.path.join(folder, "config.txt"), "w") as f:
        f.write(config)
    with open(os.path.join(folder, "user.txt"), "w") as f:
        f.write("searchbench")


def run_zelvar(folder, args):
    """Runs zelvar in its folder; returns the number of tracker runs it started."""
    if stopping.is_set():
        raise KeyboardInterrupt
    # A program copied by another thread can be held open for writing for a moment by
    # a child forked meanwhile ("Text file busy"): try again for a few seconds.
    for attempt in range(50):
        try:
            p = subprocess.Popen([os.path.join(folder, "zelvar")] + args, cwd=folder, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
            break
        except OSError as e:
            if e.errno != errno.ETXTBSY or attempt == 49:
                raise
            time.sleep(0.1)
    with children_lock:
        children.add(p)
    try:
        out, _ = p.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        raise RuntimeError("zelvar %s in %s ran longer than %d s" % (" ".join(args), folder, RUN_TIMEOUT))
    finally:
        with children_lock:
            children.discard(p)
    text = out.decode("utf-8", "replace")
    if p.returncode != 0:
        raise RuntimeError("zelvar %s in %s ended with status %s:\n%s" % (" ".join(args), folder, p.returncode,
                                                                         text[-2000:]))
    return text.count("- Starting -"), text.count("Rechecking quarantined result")


def read_results(folder, lattice):
    """(genome text, score) of every record of results.txt for the lattice, in order."""
    path = os.path.join(folder, "results.txt")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8", "replace").split("\r\n")
    out = []
    for g, r in zip(lines[0::2], lines[1::2]):
        m = re.match(r"\s*(-?[0-9.eE+-]+)", r)
        if m and ("<%s>" % lattice).lower() in r.lower():
            out.append((g, float(m.group(1))))
    return out


def best_of(records):
    best = None
    for g, s in records:
        if best is None or s > best[1]:
            best = (g, s)
    return best


def ordinary(genome):
    """The genome text without metadata entries."""
    return "".join(e + ";" for e in genome.split(";") if e and not e.startswith("#"))


def client_arm(args, lattice, folder, ratios, points):
    make_folder(args.app, folder, config_text(args.threads, 5, ratios))
    runs, reruns, bests = 0, 0, {}
    cmd = ["-c", "-once", "-/%d" % args.divisor, lattice]
    while runs < args.budget:
        started, rechecked = run_zelvar(folder, cmd)
        runs += max(1, started)
        reruns += rechecked
        for b in points:
            if b not in bests and runs >= b:
                bests[b] = best_of(read_results(folder, lattice))
    return bests, reruns / max(1, runs)


def cmaes_arm(args, lattice, folder, seed, points):
    make_folder(args.app, folder, config_text(args.threads, 1, None))
    rng = random.Random(seed)
    cmd = ["-c", "-q", "-/%d" % args.divisor, lattice]
    # The first run is a random genome of the client: it names the parameters.
    runs = run_zelvar(folder, ["-c", "-once", "-/%d" % args.divisor, lattice])[0]
    records = read_results(folder, lattice)
    names = [e.split("=")[0] for e in ordinary(records[-1][0]).split(";") if e]
    es = SepCMA(len(names), rng)
    bests = {}
    queue = os.path.join(folder, "queuecli.txt")

    def evaluate(x):
        nonlocal runs
        levels = [min(999, max(0, int(round(min(1.0, max(0.0, v)) * 999)))) for v in x]
        genome = "".join("%s=%03d;" % (n, v) for n, v in zip(names, levels))
        with open(queue, "wb") as f:
            f.write(("%s\r\nTEST <%s>\r\n" % (genome, lattice)).encode())
        before = len(read_results(folder, lattice))
        runs += run_zelvar(folder, cmd)[0]
        recs = read_results(folder, lattice)
        if len(recs) != before + 1:
            raise RuntimeError("a TEST entry in %s was not recorded once" % folder)
        return recs[-1][1]

    while runs < args.budget:
        pts = es.ask()
        scores = []
        for _, x in pts:
            if runs >= args.budget:
                break
            scores.append(evaluate(x))
            for b in points:
                if b not in bests and runs >= b:
                    bests[b] = best_of(read_results(folder, lattice))
        if len(scores) == len(pts):
            es.tell(pts, scores)
    return bests, 0.0


def true_score(args, lattice, folder, genome, cache):
    """Mean score of --rechecks runs of the genome with all particles."""
    key = ordinary(genome)
    if key in cache:
        return cache[key]
    queue = os.path.join(folder, "queuecli.txt")
    scores = []
    for _ in range(args.rechecks):
        with open(queue, "wb") as f:
            f.write(("%s\r\nTEST <%s>\r\n" % (key, lattice)).encode())
        run_zelvar(folder, ["-c", "-q", lattice])
        scores.append(read_results(folder, lattice)[-1][1])
    cache[key] = (statistics.mean(scores), scores)
    return cache[key]


def job(args, lattice, arm, ratios, seed, points):
    folder = os.path.join(args.work, "%s-%s-%d" % (lattice, arm, seed))
    start = time.time()
    if arm == "cmaes":
        bests, rerunshare = cmaes_arm(args, lattice, folder, seed, points)
    else:
        bests, rerunshare = client_arm(args, lattice, folder, ratios, points)
    recheck = folder + "-recheck"
    make_folder(args.app, recheck, config_text(args.threads, 1, None))
    cache, out = {}, {"reruns": rerunshare}
    for b in points:
        if bests.get(b) is None:
            out[b] = None  # nothing recorded yet (the first results are still in quarantine)
            continue
        g, s = bests[b]
        mean, scores = true_score(args, lattice, recheck, g, cache)
        out[b] = {"stored": s, "true": mean, "rechecks": scores, "genome": ordinary(g)}
    print("[%s %s seed %d] done in %.0f s: %s" % (lattice, arm, seed, time.time() - start,
                                              ", ".join("%d: %s" % (b, "%.3f" % out[b]["true"] if out[b] else "-")
                                                        for b in points)), flush=True)
    return out


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    if len(values) < 2:
        return "%.2f" % values[0]
    return "%.2f ± %.2f" % (statistics.mean(values), statistics.stdev(values))


def table(title, points, rows):
    print("\n" + title)
    print("| arm | " + " | ".join("%d runs" % b for b in points) + " |")
    print("|---" * (len(points) + 1) + "|")
    for name, cells in rows:
        print("| %s | %s |" % (name, " | ".join(cells)))


def report(args, lattice, arms, points, results, seeds):
    def values(a, b, key):
        return [results[(lattice, a, s)][b] and results[(lattice, a, s)][b][key] for s in seeds]

    def mean(v):
        v = [x for x in v if x is not None]
        return statistics.mean(v) if v else None

    print("\n## %s" % lattice)
    table("True best score (all particles, mean of %d runs) against tracker runs at -/%d on %s; "
          "mean ± standard deviation over %d seeds" % (args.rechecks, args.divisor, lattice, len(seeds)), points,
          [(a, [spread(values(a, b, "true")) for b in points]) for a, _ in arms])
    if any(a == "cmaes" for a, _ in arms):
        rows = []
        for a, _ in arms:
            if a == "cmaes":
                continue
            cells = []
            for b in points:
                mine, ref = mean(values(a, b, "true")), mean(values("cmaes", b, "true"))
                cells.append("%.0f %%" % (100 * mine / ref) if mine is not None and ref else "-")
            rows.append((a, cells))
        table("True best score as a share of the CMA-ES reference's (ratio of the means over seeds)", points, rows)
    table("Stored best score (at -/%d) at the same points" % args.divisor, points,
          [(a, [spread(values(a, b, "stored")) for b in points]) for a, _ in arms])
    rows = []
    for a, _ in arms:
        cells = []
        for b in points:
            bias = [100 * (r["stored"] - r["true"]) / r["true"]
                    for r in (results[(lattice, a, s)][b] for s in seeds) if r and r["true"] > 0]
            cells.append("%+.1f %%" % statistics.mean(bias) if bias else "-")
        rows.append((a, cells))
    table("Bias of the stored best against its true score, (stored - true) / true, mean over seeds", points, rows)
    print("\nShare of all runs that reran a quarantined design (whole budget, mean over seeds):")
    for a, _ in arms:
        if a != "cmaes":
            print("- %s: %.1f %%" % (a, 100 * statistics.mean(results[(lattice, a, s)]["reruns"] for s in seeds)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--app", default="build/app", help="the program folder (make app)")
    ap.add_argument("--lattices", default="capture,rfchannel,chicane", help="comma-separated shipped lattices")
    ap.add_argument("--divisor", type=int, default=10, help="particle divisor of the search runs")
    ap.add_argument("--budget", type=int, default=400, help="tracker runs per arm and seed")
    ap.add_argument("--seeds", type=int, default=3, help="repetitions of every arm")
    ap.add_argument("--first-seed", type=int, default=1)
    ap.add_argument("--arms", default="default,cmaes")
    ap.add_argument("--points", default="25,50,100,200,400", help="budget points of the table")
    ap.add_argument("--rechecks", type=int, default=3, help="full-particle runs per true score")
    ap.add_argument("--jobs", type=int, default=4, help="zelvar processes at once")
    ap.add_argument("--threads", type=int, default=1, help="tracker threads of every zelvar process")
    ap.add_argument("--work", default="build/searchbench", help="folder of the arms' program folders")
    args = ap.parse_args()
    args.app, args.work = os.path.abspath(args.app), os.path.abspath(args.work)
    lattices = [l for l in args.lattices.split(",") if l]
    points = sorted({int(p) for p in args.points.split(",") if int(p) <= args.budget} | {args.budget})
    arms = []
    for a in args.arms.split(","):
        if a == "default":
            arms.append((a, None))
        elif a == "random":
            arms.append((a, only("Random")))
        elif a == "distribution":
            arms.append((a, only("Distribution")))
        elif a == "cmaes":
            arms.append((a, None))
        elif "=" in a:
            name, ratios = a.split("=", 1)
            arms.append((name, ratios if ratios.endswith(";") else ratios + ";"))
        else:
            ap.error("unknown arm " + a)
    os.makedirs(args.work, exist_ok=True)
    print("searchbench: %s at -/%d, budget %d runs, %d seeds, arms %s, %d jobs of %d threads" %
          (", ".join(lattices), args.divisor, args.budget, args.seeds, ", ".join(a for a, _ in arms), args.jobs,
           args.threads), flush=True)
    start = time.time()
    results = {}
    seeds = range(args.first_seed, args.first_seed + args.seeds)
    pool = ThreadPoolExecutor(max_workers=args.jobs)
    try:
        futures = {(l, a, s): pool.submit(job, args, l, a, r, s, points)
                   for l in lattices for s in seeds for a, r in arms}
        for key, f in futures.items():
            while not f.done():  # a timed wait lets Ctrl-C through
                time.sleep(0.5)
            results[key] = f.result()
    except BaseException:
        # Ctrl-C or a failed job: no new runs start, the running ones are ended.
        stopping.set()
        with children_lock:
            for p in list(children):
                os.killpg(p.pid, signal.SIGTERM)
        pool.shutdown(wait=True, cancel_futures=True)
        raise
    pool.shutdown()
    with open(os.path.join(args.work, "results.json"), "w") as f:
        json.dump({"%s-%s-%d" % k: v for k, v in results.items()}, f, indent=1)
    for l in lattices:
        report(args, l, arms, points, results, seeds)
    print("\n%.0f s in all" % (time.time() - start))


if __name__ == "__main__":
    main()
