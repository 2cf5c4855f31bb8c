"""Times quillmar on synthetic boards against its references, in turn.

    measure.py QUILLMAR MAKE_LOG READ_FLOOR MERGE_FLOOR WORK

Called by bench/run.sh, which builds the four programs. For each case it
writes a log, lays out a board (BBS\\config.1 naming C:\\DATA, the log in
DATA\\Lastcall.Dat, DESIRE=C:\\BBS, the board as drive C:) and runs each
comparison as PAIRS pairs A B A B ..., the page-cached log read before each
pair; a ratio is the median of the pairs' ratios, so that a machine whose
speed drifts from minute to minute still gives a fair one. Peak memory is
the maximum resident set of one run under /usr/bin/time -v, at one thread,
the default count, 32 and 64 threads. VS names another build of quillmar
to time the default run against, pair by pair (the column "x vs").
"""
import os
import statistics
import subprocess
import sys
import time

QUILLMAR, MAKE_LOG, READ_FLOOR, MERGE_FLOOR, WORK = sys.argv[1:6]
PAIRS = int(os.environ.get("PAIRS", "11"))
THREADS = os.environ.get("QUILLMAR_THREADS", "")
VS = os.environ.get("VS", "")

# name, records, names, order of first calls, seconds
CASES = [
    ("busy", 2000000, 20000, "random", "random"),
    ("huge", 8000000, 80000, "random", "random"),
    ("steady-busy", 2000000, 20000, "steady", "random"),
    ("steady-huge", 8000000, 80000, "steady", "random"),
    ("many", 8000000, 2000000, "steady", "random"),
    ("spread", 200000, 200000, "random", "random"),
    ("chain", 200000, 200000, "ascending", "random"),
    ("ties", 200000, 200000, "random", "equal"),
    ("crowd", 2000000, 2000000, "random", "random"),
    ("small", 5000, 300, "random", "random"),
]
ONLY = os.environ.get("CASES", "").split()


def board(name, records, names, order, seconds):
    root = os.path.join(WORK, name)
    os.makedirs(os.path.join(root, "BBS"), exist_ok=True)
    os.makedirs(os.path.join(root, "DATA"), exist_ok=True)
    log = os.path.join(root, "DATA", "Lastcall.Dat")
    subprocess.run([MAKE_LOG, log, str(records), str(names), order, seconds, "1"], check=True)
    config = bytearray(10000)
    text = b"C:\\DATA"
    config[174] = len(text)
    config[175:175 + len(text)] = text
    with open(os.path.join(root, "BBS", "config.1"), "wb") as f:
        f.write(config)
    return root, log


def environment(root, threads=None):
    env = dict(os.environ, DESIRE="C:\\BBS", QUILLMAR_DRIVE_C=root)
    if threads is not None:
        env["QUILLMAR_THREADS"] = str(threads)
    return env


def warm(log):
    with open(log, "rb") as f:
        while f.read(1 << 24):
            pass


def seconds(command, env):
    start = time.perf_counter()
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def pairs(a, b, logs):
    """Median seconds of a and of b, and the median of the ratios a / b."""
    times_a, times_b, ratios = [], [], []
    for run in range(PAIRS + 1):
        for log in logs:
            warm(log)
        ta = seconds(*a)
        tb = seconds(*b)
        if run == 0:
            continue  # a warm-up pair
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(ta / tb)
    return statistics.median(times_a), statistics.median(times_b), statistics.median(ratios)


def peak_mb(command, env):
    report = os.path.join(WORK, "time.txt")
    subprocess.run(["/usr/bin/time", "-v", "-o", report] + command, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                return int(line.split(":")[1]) / 1024
    return float("nan")


def processors():
    return len(os.sched_getaffinity(0))


LARGE = ("busy", "huge", "steady-busy", "steady-huge", "many")


def main():
    # quillmar's own default: the processors it may use, less one when
    # there are three or more, at most 32.
    cpus = processors()
    threads = int(THREADS) if THREADS else min(cpus - 1 if cpus > 2 else cpus, 32)
    print("%d processors may be used; quillmar runs with %s threads; %d pairs each%s"
          % (processors(), THREADS or "its default of %d" % threads, PAIRS,
             "; x vs: against " + VS if VS else ""))
    columns = ("case", "records", "names", "log MB", "cat ms", "qm ms", "x cat", "x floor",
               "x vs", "1-thr x", "x merge", "x spread", "B/name", "MB 1", "MB dflt",
               "MB 32", "MB 64")
    print("%-11s %9s %8s %7s %7s %8s %6s %7s %6s %7s %7s %8s %6s %7s %7s %7s %7s" % columns)
    spread = None
    quillmar = [QUILLMAR, "1", "C:\\BULL.TXT"]
    for name, records, names, order, secs in CASES:
        if ONLY and name not in ONLY:
            continue
        root, log = board(name, records, names, order, secs)
        env = environment(root)
        cat = (["cat", log], os.environ)
        run = (quillmar, env)
        one_thread = (quillmar, environment(root, 1))
        run_ms, cat_ms, vs_cat = pairs(run, cat, [log])
        floor = one = merge = vs = vs_spread = "-"
        if VS:
            vs = "%6.2f" % pairs(run, ([VS, "1", "C:\\BULL.TXT"], env), [log])[2]
        if name in LARGE:
            floor_run = ([READ_FLOOR, log, str(threads)], os.environ)
            floor = "%7.2f" % pairs(run, floor_run, [log])[2]
            one = "%7.2f" % pairs(one_thread, cat, [log])[2]
            merge = "%7.2f" % pairs(one_thread, ([MERGE_FLOOR, log], os.environ), [log])[2]
        if name == "small":
            one = "%7.2f" % pairs(run, one_thread, [log])[2]
        if name in ("chain", "ties", "crowd") and spread:
            vs_spread = "%8.2f" % pairs(run, spread, [log, spread_log])[2]
        peak = peak_mb(quillmar, env)
        peaks = ["%7.1f" % peak_mb(quillmar, environment(root, n)) for n in (1, 32, 64)]
        size_mb = os.path.getsize(log) / 2**20
        print("%-11s %9d %8d %7.1f %7.1f %8.1f %6.2f %7s %6s %7s %7s %8s %6.0f %7s %7.1f %7s %7s" % (
            name, records, names, size_mb, cat_ms * 1000, run_ms * 1000, vs_cat, floor, vs, one,
            merge, vs_spread, peak * 2**20 / names, peaks[0], peak, peaks[1], peaks[2]))
        sys.stdout.flush()
        if name == "spread":
            spread, spread_log = run, log
        else:
            os.remove(log)
    print("x cat, x floor, x vs: quillmar at its default thread count over cat, over the")
    print("parallel read floor, over the VS build; 1-thr x: with QUILLMAR_THREADS=1, over cat")
    print("(small: the default over QUILLMAR_THREADS=1); x merge: with QUILLMAR_THREADS=1,")
    print("over the one-core merge floor; x spread: over the spread case (10x its names for")
    print("crowd); all medians of pairwise ratios. B/name: the default run's peak per name.")
    print("MB 1, MB dflt, MB 32, MB 64: peak resident set at 1 thread, the default, 32, 64.")


main()
