#!/usr/bin/env python3
"""Ratios of benchmark times against their baselines, measured the same way
every time: RUNS separate runs of the program, each with REPS repetitions;
within a run a benchmark's figure is the median of its repetitions and the
ratio is taken against the baseline's median of that same run. Prints the
median of the runs' ratios and their range.

    bench/ratio.py [--runs 5] [--reps 5] FIGURE... -- COMMAND...

A FIGURE is NAME/BASELINE (a ratio of real times) or NAME@COUNTER (a
counter's median, such as NAME@peak_MiB). NAME and BASELINE are full
benchmark names, arguments included: BM_LoadXMLFile/20000. Either side of a
ratio may also be LOW..HIGH, two benchmarks whose "count" counters differ:
the time per count between them, (time HIGH - time LOW) / (count HIGH -
count LOW). LOW..HIGH alone prints that cost in ms, LOW..HIGH@fixed the cost
without any count (time LOW - count LOW * cost per count) in ms; a ratio of
two such pairs compares costs per count (a stage's per component against a
copy's). A benchmark timed
on the wall clock (UseRealTime) has /real_time at the end of its name, and the
name must carry it: BM_ZuvVersion/real_time/BM_ExecOnly/real_time. The names a
program has: COMMAND --benchmark_list_tests.
COMMAND runs the benchmark program; a --benchmark_filter is added that
selects only the benchmarks the figures name.
"""
import json
import re
import statistics
import subprocess
import sys

UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def parse(argv):
    runs, reps, figures = 5, 5, []
    while argv and argv[0] != "--":
        arg = argv.pop(0)
        if arg in ("--runs", "--reps"):
            value = int(argv.pop(0))
            runs, reps = (value, reps) if arg == "--runs" else (runs, value)
        else:
            figures.append(arg)
    if not argv or not figures:
        sys.exit(__doc__)
    return runs, reps, figures, argv[1:]


def split_ratio(figure):
    # Names hold slashes of their own (BM_X/5000): split where a new BM_ starts.
    cut = figure.index("/BM_")
    return figure[:cut], figure[cut + 1:]


def names_of(figure):
    if "/BM_" in figure:
        terms = split_ratio(figure)
    else:
        terms = [figure.split("@", 1)[0]]
    names = []
    for term in terms:
        names.extend(term.split("..") if ".." in term else [term])
    return names


def one_run(command, reps, names):
    pattern = "^(" + "|".join(re.escape(n) for n in sorted(names)) + ")$"
    args = command + ["--benchmark_repetitions=%d" % reps, "--benchmark_report_aggregates_only=true",
                      "--benchmark_format=json", "--benchmark_filter=" + pattern]
    out = subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout
    medians = {}
    # A filter that matches nothing gives no report at all; one repetition
    # has no aggregates, its only figure is its median.
    for entry in (json.loads(out)["benchmarks"] if out.strip() else []):
        if entry.get("aggregate_name") == "median" or (reps == 1 and entry.get("run_type") == "iteration"):
            medians[entry["run_name"]] = entry
    return medians


def entry(medians, name):
    if name not in medians:
        hint = " (timed on the wall clock? then NAME/real_time)" if not name.endswith("/real_time") else ""
        sys.exit("no benchmark %s%s; the run had: %s" % (name, hint, ", ".join(sorted(medians)) or "none"))
    return medians[name]


def time(e):
    return e["real_time"] * UNITS[e["time_unit"]]


def per_count(medians, term):
    """Nanoseconds per count between LOW and HIGH, and the fixed nanoseconds."""
    low, high = (entry(medians, name) for name in term.split(".."))
    counts = float(high["count"]) - float(low["count"])
    if counts == 0:
        sys.exit("%s: both have the same count" % term)
    cost = (time(high) - time(low)) / counts
    return cost, time(low) - float(low["count"]) * cost


def term_time(medians, term):
    return per_count(medians, term)[0] if ".." in term else time(entry(medians, term))


def value(medians, figure):
    if "/BM_" in figure:
        name, base = split_ratio(figure)
        return term_time(medians, name) / term_time(medians, base)
    if ".." in figure:
        fixed = figure.endswith("@fixed")
        cost, base = per_count(medians, figure[:-len("@fixed")] if fixed else figure)
        return (base if fixed else cost) / UNITS["ms"]
    name, counter = figure.split("@", 1)
    return float(entry(medians, name)[counter])


def main():
    runs, reps, figures, command = parse(sys.argv[1:])
    names = set()
    for figure in figures:
        names.update(names_of(figure))
    results = {figure: [] for figure in figures}
    for _ in range(runs):
        medians = one_run(command, reps, names)
        for figure in figures:
            results[figure].append(value(medians, figure))
    width = max(len(f) for f in figures)
    for figure in figures:
        got = results[figure]
        print("%-*s  median %8.3f  range %8.3f .. %8.3f" % (width, figure, statistics.median(got), min(got),
                                                            max(got)))


if __name__ == "__main__":
    main()
