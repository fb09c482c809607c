#!/usr/bin/env python3
"""The campaign benchmark: N volunteers for T seconds against one volunteer for N*T,
on a real zelvar-server on 127.0.0.1, over seeds.

Arms, every client single-threaded, searching one shipped lattice (--lattice) at a
particle divisor (--divisor, by default 1: all particles, as a volunteer's client
runs), auto-send on:
  alone     one client for N*T seconds (its own server, so it sends as the others do)
  campaign  N clients for T seconds at once on one server that shares its best with
            every upload answer (the server's defaults, pace --pace)
  separate  N clients for T seconds on one server started with --share 0: they
            share only through sample files, which they fetch every 6 hours at most

The clients run "zelvar -c" in program folders of their own and are stopped with
SIGTERM at the end of their time. An arm's best is the highest score that any of
its clients stored (results.dat); its true score is the mean of --rechecks runs of
it with all particles (TEST entries, each its own tracker seed).

Printed: per arm and seed the runs made, the stored and the true best; the ratio of
each campaign arm's true best to the alone arm's (ratio of the means over seeds);
and the server's requests per client per hour (uploads and sample-file or
servers-list downloads, from its log and the clients' own logs).

Example: python3 bench/search/campaignbench.py --app build/app --clients 4 --seconds 150 --seeds 2
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import searchbench  # noqa: E402
from searchbench import make_folder, ordinary, true_score  # noqa: E402

STOP_GRACE = 60  # seconds a stopped client may take to save and end


def client_config(threads, server, autosend=True):
    text = searchbench.config_text(threads, 5, None)
    text = text.replace("Auto-send results ([Y]es, [N]o): N", "Auto-send results ([Y]es, [N]o): %s" %
                        ("Y" if autosend else "N"))
    return text + "Project server (host name and port): %s\n" % server


class Server:
    """A zelvar-server of its own on 127.0.0.1 with a free port."""

    def __init__(self, app, folder, extra):
        if os.path.exists(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        shutil.copytree(os.path.join(app, "lattices"), os.path.join(folder, "lattices"))
        os.symlink(os.path.abspath(os.path.join(app, "datafiles")), os.path.join(folder, "datafiles"))
        self.folder = folder
        self.out = open(os.path.join(folder, "server-out.txt"), "w+")
        self.p = subprocess.Popen([os.path.join(app, "zelvar-server"), "--data", folder, "--port", "0"] + extra,
                                  stdout=self.out, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.time() + 120
        while time.time() < deadline:
            self.out.seek(0)
            m = re.search(r"listening on http://127\.0\.0\.1:(\d+)/zelvar/", self.out.read())
            if m:
                self.host = "127.0.0.1:" + m.group(1)
                return
            if self.p.poll() is not None:
                break
            time.sleep(0.2)
        self.stop()
        raise RuntimeError("zelvar-server in %s did not start" % folder)

    def uploads(self):
        path = os.path.join(self.folder, "zelvar-server.log")
        if not os.path.exists(path):
            return 0
        with open(path, errors="replace") as f:
            return sum(1 for line in f if "upload from " in line)

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.out.close()


def run_for(folder, args, seconds):
    """Runs "zelvar -c" in its folder for the given seconds, then stops it."""
    p = subprocess.Popen([os.path.join(folder, "zelvar")] + args, cwd=folder, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    with searchbench.children_lock:
        searchbench.children.add(p)
    out = []
    reader = threading.Thread(target=lambda: out.append(p.stdout.read()))
    reader.start()
    try:
        end = time.time() + seconds
        while time.time() < end and p.poll() is None and not searchbench.stopping.is_set():
            time.sleep(0.5)
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(timeout=STOP_GRACE)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    finally:
        reader.join()
        with searchbench.children_lock:
            searchbench.children.discard(p)
    text = out[0].decode("utf-8", "replace") if out else ""
    with open(os.path.join(folder, "console.txt"), "w") as f:
        f.write(text)
    return {"runs": text.count("- Starting -"), "shared": sum(int(n) for n in re.findall(
        r"(\d+) new results shared by the campaign", text)),
            "downloads": text.count("attempting download") + text.count("Attempting to download")}


def stored(folder, lattice):
    """(genome, score) of every record the client stored for the lattice."""
    return searchbench.read_results(folder, lattice, "results.dat")


def arm(args, name, seed, clients, seconds, server_extra):
    base = os.path.join(args.work, "%s-%d" % (name, seed))
    server = Server(args.app, base + "-server", server_extra)
    folders = []
    try:
        for i in range(clients):
            folder = "%s-client%d" % (base, i)
            make_folder(args.app, folder, client_config(1, server.host))
            with open(os.path.join(folder, "user.txt"), "w") as f:
                f.write("campaign%d" % i)
            folders.append(folder)
        cmd = ["-c", args.lattice] if args.divisor == 1 else ["-c", "-/%d" % args.divisor, args.lattice]
        stats = [None] * clients
        threads = [threading.Thread(target=lambda i=i: stats.__setitem__(i, run_for(folders[i], cmd, seconds)))
                   for i in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        uploads = server.uploads()
    finally:
        server.stop()
    best = None
    for folder in folders:
        for g, s in stored(folder, args.lattice):
            if best is None or s > best[1]:
                best = (g, s)
    out = {"runs": sum(s["runs"] for s in stats), "shared": sum(s["shared"] for s in stats),
           "requests_per_client_hour": (uploads + sum(s["downloads"] for s in stats)) / clients / (seconds / 3600.0),
           "stored": best[1] if best else None, "true": None}
    if best:
        recheck = base + "-recheck"
        make_folder(args.app, recheck, searchbench.config_text(1, 1, None))
        out["true"], out["rechecks"] = true_score(args, args.lattice, recheck, best[0], {})
        out["genome"] = ordinary(best[0])
    print("[%s seed %d] %d clients x %d s: %d runs, %d shared records taken, best stored %s, true %s, "
          "%.1f requests per client per hour" % (name, seed, clients, seconds, out["runs"], out["shared"],
                                                 "%.3f" % out["stored"] if best else "-",
                                                 "%.3f" % out["true"] if best else "-",
                                                 out["requests_per_client_hour"]), flush=True)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--app", default="build/app", help="the program folder (make app)")
    ap.add_argument("--lattice", default="capture")
    ap.add_argument("--divisor", type=int, default=1,
                    help="particle divisor of the search runs (results of a divisor above 1 are not signed, so "
                         "they are neither sent nor shared)")
    ap.add_argument("--clients", type=int, default=4, help="N, volunteers of the campaign arms")
    ap.add_argument("--seconds", type=int, default=150, help="T, seconds of every campaign client")
    ap.add_argument("--seeds", type=int, default=2, help="repetitions of every arm (each client seeds itself)")
    ap.add_argument("--pace", type=int, default=20, help="the sharing server's --share-pace")
    ap.add_argument("--arms", default="alone,campaign,separate")
    ap.add_argument("--rechecks", type=int, default=5, help="all-particle runs per true score")
    ap.add_argument("--work", default="build/campaignbench", help="folder of the arms' folders")
    args = ap.parse_args()
    args.app, args.work = os.path.abspath(args.app), os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    arms = [a for a in args.arms.split(",") if a]
    setup = {"alone": (1, args.clients * args.seconds, ["--share-pace", str(args.pace)]),
             "campaign": (args.clients, args.seconds, ["--share-pace", str(args.pace)]),
             "separate": (args.clients, args.seconds, ["--share", "0"])}
    for a in arms:
        if a not in setup:
            ap.error("unknown arm " + a)
    print("campaignbench: %s at -/%d, %d clients x %d s against 1 x %d s, %d seeds, load %.1f on %d processors" %
          (args.lattice, args.divisor, args.clients, args.seconds, args.clients * args.seconds, args.seeds,
           os.getloadavg()[0], os.cpu_count()), flush=True)
    start = time.time()
    results = {}
    try:
        # Every arm of a seed at once, so that they share the machine alike.
        for seed in range(1, args.seeds + 1):
            threads = []
            for a in arms:
                n, secs, extra = setup[a]
                t = threading.Thread(target=lambda a=a, n=n, secs=secs, extra=extra, seed=seed:
                                     results.__setitem__((a, seed), arm(args, a, seed, n, secs, extra)))
                threads.append(t)
                t.start()
            for t in threads:
                while t.is_alive():
                    t.join(0.5)
    except BaseException:
        searchbench.stopping.set()
        with searchbench.children_lock:
            for p in list(searchbench.children):
                os.killpg(p.pid, signal.SIGTERM)
        raise

    def mean(a, key):
        v = [results[(a, s)][key] for s in range(1, args.seeds + 1) if (a, s) in results and results[(a, s)][key]
             is not None]
        return statistics.mean(v) if v else None

    print("\n| arm | clients x seconds | runs (mean) | true best (mean) | share of alone's | requests per client per hour |")
    print("|---|---|---|---|---|---|")
    for a in arms:
        n, secs, _ = setup[a]
        t, ref = mean(a, "true"), mean("alone", "true") if "alone" in arms else None
        print("| %s | %d x %d | %.0f | %s | %s | %.1f |" % (
            a, n, secs, mean(a, "runs") or 0, "%.3f" % t if t is not None else "-",
            "%.0f %%" % (100 * t / ref) if t is not None and ref else "-", mean(a, "requests_per_client_hour") or 0))
    print("\n%.0f s in all" % (time.time() - start))


if __name__ == "__main__":
    main()
