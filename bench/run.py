#!/usr/bin/env python3
"""Side-by-side benchmark of plisted and the tools a user would otherwise pick.

Makes media-library documents with make_library_plist.py at 1,000, 10,000 and
100,000 tracks (about 1 MB, 11 MB and 110 MB), in XML and in the binary
format, and times whole processes on them:

  plisted  -c "Set :Application\\ Version 13" on a copy of the XML file
           (load, edit, atomic durable save)
  plisted  -c Print > /dev/null         (readable printer)
  plisted  -x -c Print > /dev/null      (XML printer)
  plisted  one Set on a copy of the binary file (binary in, XML out)
  plisted  -f binary -c Save on a copy of the XML file, and -f xml on a copy
           of the binary file (conversion in place, either way)
  plistlib load, change the same value, dump (Python's standard library)
  plistutil XML to binary and binary to XML (Debian's libplist-utils)
  xmllint  --noout (parsing alone; Debian's libxml2-utils)
  dd       bs=4M conv=fsync (the floor for a durable write of the file)

Each task is timed as the median wall time of several runs (measured around
the process) with its peak resident memory (from /usr/bin/time, Debian's time
package). A run that takes longer than the time limit (60 s) is stopped and
shown as "> 60 s". Results go to the screen and to bench/results/latest.md.

Needs: python3, time, libplist-utils, libxml2-utils (apt-get install time
libplist-utils libxml2-utils). A missing peer is reported and skipped; nothing
is installed by this script. Build plisted first (cmake --build build).

usage: bench/run.py [--quick] [--plisted PATH] [--baseline PATH] [--runs N]
                    [--tracks N ...] [--limit SECONDS] [--out FILE]
  --quick     1,000 and 10,000 tracks, 3 runs, 10 s limit: within a minute.
  --baseline  another build of plisted (an earlier commit's): its plisted
              tasks are timed too, run for run in turn with this build's, and
              a table compares the two (time and peak memory, after / before).
              A task the baseline cannot do (an option it lacks) shows "-".
"""
import argparse
import datetime
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GENERATOR = os.path.join(HERE, "make_library_plist.py")
GNU_TIME = "/usr/bin/time"
SET_COMMAND = "Set :Application\\ Version 13"

PLISTLIB_EDIT = (
    "import plistlib, sys\n"
    "with open(sys.argv[1], 'rb') as f:\n"
    "    root = plistlib.load(f)\n"
    "root['Application Version'] = '13'\n"
    "with open(sys.argv[2], 'wb') as f:\n"
    "    plistlib.dump(root, f, sort_keys=False)\n"
)


class Task:
    """One whole-process measurement. argv may use {xml}, {bin}, {copy} and
    {out}; a task with copy_from gets a fresh copy of that input in {copy}
    before every run (the copy is not timed)."""

    def __init__(self, name, argv, needs, copy_from=None, plisted=False):
        self.name = name
        self.argv = argv
        self.needs = needs
        self.copy_from = copy_from
        self.plisted = plisted


def make_tasks(plisted, python):
    return [
        Task("plisted Set (XML)", [plisted, "-c", SET_COMMAND, "{copy}"], plisted,
             copy_from="xml", plisted=True),
        Task("plisted Print", [plisted, "-c", "Print", "{xml}"], plisted, plisted=True),
        Task("plisted -x Print", [plisted, "-x", "-c", "Print", "{xml}"], plisted,
             plisted=True),
        Task("plisted Set (binary in)", [plisted, "-c", SET_COMMAND, "{copy}"], plisted,
             copy_from="bin", plisted=True),
        Task("plisted XML to binary", [plisted, "-f", "binary", "-c", "Save", "{copy}"], plisted,
             copy_from="xml", plisted=True),
        Task("plisted binary to XML", [plisted, "-f", "xml", "-c", "Save", "{copy}"], plisted,
             copy_from="bin", plisted=True),
        Task("plistlib load+set+dump (XML)", [python, "-c", PLISTLIB_EDIT, "{xml}", "{out}"],
             python),
        Task("plistlib load+set+dump (binary in)",
             [python, "-c", PLISTLIB_EDIT, "{bin}", "{out}"], python),
        Task("plistutil XML to binary", ["plistutil", "-i", "{xml}", "-o", "{out}", "-f", "bin"],
             "plistutil"),
        Task("plistutil binary to XML", ["plistutil", "-i", "{bin}", "-o", "{out}", "-f", "xml"],
             "plistutil"),
        Task("xmllint --noout", ["xmllint", "--noout", "{xml}"], "xmllint"),
        Task("dd bs=4M conv=fsync", ["dd", "if={xml}", "of={out}", "bs=4M", "conv=fsync",
                                     "status=none"], "dd"),
    ]


def have(program):
    return os.path.isfile(program) and os.access(program, os.X_OK) or shutil.which(program)


def make_inputs(tracks, data_dir, python):
    """Generates (or reuses) the XML and binary documents for a size."""
    paths = {}
    for kind, extra in (("xml", []), ("bin", ["--binary"])):
        path = os.path.join(data_dir, "library-%d.%s.plist" % (tracks, kind))
        fresh = (os.path.exists(path)
                 and os.path.getmtime(path) >= os.path.getmtime(GENERATOR))
        if not fresh:
            print("  generating %s" % os.path.relpath(path, ROOT), flush=True)
            subprocess.run([python, GENERATOR, path + ".tmp", "--tracks", str(tracks)] + extra,
                           check=True)
            os.replace(path + ".tmp", path)
        paths[kind] = path
    return paths


def run_once(argv, limit, quiet=False):
    """Runs argv under /usr/bin/time. Returns (seconds, peak KiB, status) or
    None when the run passed the limit and was stopped. A failed run is
    reported unless quiet."""
    with tempfile.NamedTemporaryFile(prefix="bench-time-", delete=False) as t:
        time_file = t.name
    try:
        full = [GNU_TIME, "-f", "%M", "-o", time_file] + argv
        start = time.perf_counter()
        proc = subprocess.Popen(full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)
        try:
            _, err = proc.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            return None
        seconds = time.perf_counter() - start
        with open(time_file) as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
        peak = int(lines[-1]) if lines and lines[-1].strip().isdigit() else 0
        if proc.returncode != 0 and not quiet:
            sys.stderr.write("  warning: %s exited with %d: %s\n"
                             % (" ".join(argv[:3]), proc.returncode,
                                err.decode(errors="replace").strip()[:200]))
        return seconds, peak, proc.returncode
    finally:
        os.unlink(time_file)


def measure(task, inputs, work_dir, runs, limit, twin=None):
    """Median seconds, peak KiB and the size of what it wrote (the copy it
    worked on, or {out}; 0 for neither) of a task, or None for a run over the
    limit. With a twin (the same task on another build), the two run in turn,
    run for run, so that both see the machine alike; then a pair of results
    (the twin's None also when one of its runs failed)."""
    copy = os.path.join(work_dir, "edit.plist")
    out = os.path.join(work_dir, "out.plist")
    both = [task] + ([twin] if twin else [])
    argvs = [[a.format(xml=inputs["xml"], bin=inputs["bin"], copy=copy, out=out) for a in t.argv]
             for t in both]
    times, peaks, written, failed = [[] for _ in both], [[] for _ in both], [0] * len(both), []
    for i in range(runs):
        for k, argv in enumerate(argvs):
            if k in failed:
                continue
            if both[k].copy_from:
                shutil.copyfile(inputs[both[k].copy_from], copy)
            result = run_once(argv, limit, quiet=k > 0)
            if result is None or (k > 0 and result[2] != 0):
                failed.append(k)
                continue
            times[k].append(result[0])
            peaks[k].append(result[1])
            for path in (copy, out):
                if os.path.exists(path):
                    written[k] = max(written[k], os.path.getsize(path))
                    os.unlink(path)
        # A slow peer gets fewer runs so a whole run stays bearable.
        if i == 0 and times[0] and times[0][0] > 10 and runs > 3:
            runs = 3
    results = [None if k in failed else (statistics.median(times[k]), max(peaks[k]), written[k])
               for k in range(len(both))]
    return tuple(results) if twin else results[0]


def fmt_time(seconds, limit):
    if seconds is None:
        return "> %g s" % limit
    if seconds < 1:
        return "%.1f ms" % (seconds * 1000)
    return "%.2f s" % seconds


def table(rows, header):
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    sep = "|" + "|".join("-" * (w + 2) for w in widths) + "|"
    return "\n".join([line(header), sep] + [line(r) for r in rows])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true",
                    help="1,000 and 10,000 tracks, 3 runs, 10 s limit")
    ap.add_argument("--plisted", default=os.path.join(ROOT, "build", "plisted"))
    ap.add_argument("--baseline", default=None,
                    help="an earlier build of plisted to compare with, task by task")
    ap.add_argument("--runs", type=int, default=None, help="runs per task (default 5)")
    ap.add_argument("--tracks", type=int, nargs="+", default=None)
    ap.add_argument("--limit", type=float, default=None, help="seconds per run (default 60)")
    ap.add_argument("--out", default=os.path.join(HERE, "results", "latest.md"))
    a = ap.parse_args()
    sizes = a.tracks or ([1000, 10000] if a.quick else [1000, 10000, 100000])
    runs = a.runs or (3 if a.quick else 5)
    limit = a.limit or (10.0 if a.quick else 60.0)
    python = sys.executable or "python3"

    if not have(GNU_TIME):
        sys.exit("bench: %s is missing (apt-get install time)" % GNU_TIME)
    plisted = os.path.abspath(a.plisted)
    if not have(plisted):
        sys.exit("bench: %s is missing; build it first (cmake --build build)" % plisted)

    results_dir = os.path.dirname(os.path.abspath(a.out))
    data_dir = os.path.join(HERE, "results", "data")
    os.makedirs(data_dir, exist_ok=True)
    os.makedirs(results_dir, exist_ok=True)
    work_dir = tempfile.mkdtemp(prefix="work-", dir=results_dir)

    tasks = make_tasks(plisted, python)
    baseline = None
    if a.baseline:
        baseline = os.path.abspath(a.baseline)
        if not have(baseline):
            sys.exit("bench: %s is missing" % baseline)
        twins = {t.name: t for t in make_tasks(baseline, python) if t.plisted}
    missing = sorted({t.needs for t in tasks if not have(t.needs)})
    for m in missing:
        print("bench: %s not found, its rows are skipped" % m)
    tasks = [t for t in tasks if t.needs not in missing]

    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    report = ["# plisted benchmark", "",
              "%s UTC, commit %s, %s, %d CPUs, Python %s; median of %d runs, limit %g s." % (
                  datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M"),
                  commit or "?", platform.platform(), os.cpu_count() or 0,
                  platform.python_version(), runs, limit), ""]

    per_size = {}
    before = {}  # tracks -> task name -> the baseline's result
    try:
        for tracks in sizes:
            print("%d tracks" % tracks, flush=True)
            inputs = make_inputs(tracks, data_dir, python)
            size_mb = os.path.getsize(inputs["xml"]) / 1e6
            bin_mb = os.path.getsize(inputs["bin"]) / 1e6
            results = {}
            before[tracks] = {}
            for task in tasks:
                print("  %-36s" % task.name, end="", flush=True)
                if baseline and task.plisted:
                    results[task.name], before[tracks][task.name] = measure(
                        task, inputs, work_dir, runs, limit, twins[task.name])
                    b = before[tracks][task.name]
                    print("%-12s (before: %s)" % (fmt_time(results[task.name] and results[task.name][0], limit),
                                                 fmt_time(b[0], limit) if b else "-"), flush=True)
                    continue
                results[task.name] = measure(task, inputs, work_dir, runs, limit)
                r = results[task.name]
                print(fmt_time(r and r[0], limit), flush=True)
            per_size[tracks] = (size_mb, bin_mb, results)
    finally:
        shutil.rmtree(work_dir, ignore_errors=True)

    base_name = "plisted Set (XML)"
    for tracks in sizes:
        size_mb, bin_mb, results = per_size[tracks]
        base = results.get(base_name)
        rows = []
        for task in tasks:
            r = results[task.name]
            ratio = "-"
            if r and base:
                ratio = "%.2f" % (r[0] / base[0])
            elif r is None and base:
                ratio = "> %.0f" % (limit / base[0])
            rows.append([task.name, fmt_time(r and r[0], limit),
                         "%.1f MB" % (r[1] / 1024) if r else "-",
                         "%.2f" % (r[1] / 1024 / size_mb) if r else "-", ratio])
        report += ["## %d tracks: XML %.1f MB, binary %.1f MB" % (tracks, size_mb, bin_mb), "",
                   table(rows, ["Task", "Median wall", "Peak memory", "Peak / XML size",
                                "Time / plisted Set"]), ""]

    measured = [t for t in sizes if per_size[t][2].get(base_name)]
    if measured:
        ref = 10000 if 10000 in measured else measured[0]
        ref_per_mb = per_size[ref][2][base_name][0] / per_size[ref][0]
        rows = []
        for tracks in measured:
            size_mb, _, results = per_size[tracks]
            per_mb = results[base_name][0] / size_mb
            p = results.get("plisted Print")
            rows.append([tracks, "%.1f" % size_mb, "%.2f ms" % (per_mb * 1000),
                         "%.2f ms" % (p[0] / size_mb * 1000) if p else "-",
                         "%.2f" % (per_mb / ref_per_mb)])
        report += ["## plisted time per MB", "",
                   table(rows, ["Tracks", "XML MB", "Set per MB", "Print per MB",
                                "Set per MB / at %d tracks" % ref]), ""]

    if baseline:
        report += compared(per_size, before, sizes, tasks, limit, baseline)
    report += goals(per_size, sizes, limit)
    text = "\n".join(report) + "\n"
    print()
    print(text)
    os.makedirs(results_dir, exist_ok=True)
    with open(a.out, "w") as f:
        f.write(text)
    print("written to %s" % os.path.relpath(a.out, os.getcwd()))


def compared(per_size, before, sizes, tasks, limit, baseline):
    """This build against the baseline, task by task: median time and peak
    memory of each, and after / before."""
    commit = subprocess.run(["git", "-C", os.path.dirname(baseline), "rev-parse", "--short",
                             "HEAD"], capture_output=True, text=True).stdout.strip()
    lines = ["## This build against the baseline", "",
             "Baseline: %s%s. Each run of a task on this build was followed by one on the "
             "baseline." % (baseline, " (commit %s)" % commit if commit else ""), ""]
    rows = []
    for tracks in sizes:
        results = per_size[tracks][2]
        for task in tasks:
            if not task.plisted:
                continue
            now, then = results.get(task.name), before[tracks].get(task.name)
            rows.append([tracks, task.name,
                         fmt_time(now and now[0], limit), fmt_time(then[0], limit) if then else "-",
                         "%.2f" % (now[0] / then[0]) if now and then else "-",
                         "%.1f MB" % (now[1] / 1024) if now else "-",
                         "%.1f MB" % (then[1] / 1024) if then else "-",
                         "%.2f" % (now[1] / then[1]) if now and then and then[1] else "-"])
    return lines + [table(rows, ["Tracks", "Task", "Time", "Before", "After / before", "Peak",
                                 "Peak before", "After / before"]), ""]


def goals(per_size, sizes, limit):
    """The performance goals, judged on the largest size measured."""
    tracks = max(sizes)
    size_mb, bin_mb, results = per_size[tracks]
    xml_bytes, bin_bytes = size_mb * 1e6, bin_mb * 1e6
    base = results.get("plisted Set (XML)")
    if not base:
        return []
    t = base[0]

    def ratio(name):
        r = results.get(name, "absent")
        if r == "absent":
            return None
        return limit / t if r is None else r[0] / t

    lines = ["## Goals at %d tracks" % tracks, ""]
    if tracks < 100000:
        lines += ["(The goals are set for 100,000 tracks; smaller files weigh start-up more.)", ""]

    def goal(text, value, ok, shown):
        state = "n/a" if value is None else ("met" if ok else "NOT met")
        lines.append("- %s: %s (%s)" % (text, state, shown))

    r = ratio("plistlib load+set+dump (XML)")
    goal("Set at least 50x faster than plistlib", r, r is not None and r >= 50,
         "%.1fx" % r if r is not None else "-")
    r = ratio("xmllint --noout")
    goal("Set at least 10x faster than xmllint --noout", r, r is not None and r >= 10,
         "%.1fx" % r if r is not None else "-")
    r = ratio("dd bs=4M conv=fsync")
    goal("Set within 4x of the durable copy", r, r is not None and r > 0 and 1 / r <= 4,
         "%.2fx the copy" % (1 / r) if r else "-")
    peak = base[1] / 1024 / size_mb
    goal("Peak memory at most 2x the file's size", peak, peak <= 2, "%.2fx" % peak)
    if 10000 in per_size and tracks != 10000 and per_size[10000][2].get("plisted Set (XML)"):
        mb11, _, r11 = per_size[10000]
        growth = (t / size_mb) / (r11["plisted Set (XML)"][0] / mb11)
        goal("Time per MB within 1.3x of that at 10,000 tracks", growth, growth <= 1.3,
             "%.2fx" % growth)
    b = results.get("plisted Set (binary in)")
    if b:
        goal("Binary Set within 2x of the XML Set", b, b[0] / t <= 2, "%.2fx" % (b[0] / t))
    for ours, theirs, source in (("plisted XML to binary", "plistutil XML to binary", xml_bytes),
                                 ("plisted binary to XML", "plistutil binary to XML", bin_bytes)):
        mine = results.get(ours)
        if not mine:
            continue
        peer = results.get(theirs, "absent")
        if peer != "absent":
            speed = (limit if peer is None else peer[0]) / mine[0]
            goal("%s at least 5x faster than %s" % (ours, theirs), speed, speed >= 5,
                 "%s%.1fx" % ("> " if peer is None else "", speed))
        larger = max(source, mine[2])
        peak = mine[1] * 1024 / larger
        goal("%s peak memory at most 2x the larger of input and output" % ours, peak, peak <= 2,
             "%.2fx of %.1f MB" % (peak, larger / 1e6))
    return lines + [""]


if __name__ == "__main__":
    main()
