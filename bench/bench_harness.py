"""The one way every benchmark in bench/ times its tools, so that figures from different
scripts can stand side by side in a note.

A benchmark is a list of named commands. Each repetition runs every command once, in an order
that rotates by one from repetition to repetition, so no tool always follows the same one. Before
each run, outside the timing:

  1. the command's own prepare step (say, remove the folder it unpacks into);
  2. a file of the output's expected size is written next to the output and deleted, so that the
     page cache has already given up the memory the run will dirty (every run meets the same,
     warmed cache instead of the first one paying for the reclaim);
  3. `sync`, so that no run pays for the write-back of the one before;
  4. every input is read once, so that every run reads it from the page cache.

Then the command runs under bench/measure.c (built here with cc on first use): its wall time,
CPU time (user + system) and peak resident memory come from a small C parent's wait4, the figure
GNU time prints as maximum RSS (a child forked straight from this Python process would count the
Python process's own pages, and GNU time adds its own start-up to the wall time). Its check step
(if any) then looks at what it left. A failed run or check ends the benchmark.

Figures are medians with their min and max. Ratios against a baseline command are paired per
repetition (peer time / baseline time in the same repetition, above 1 means the baseline is
faster) before their median is taken, so that a slow stretch of a shared machine lands on both
sides of a ratio. /proc/loadavg is printed before and after.

    from bench_harness import Command, run_benchmark, print_table
    results = run_benchmark([Command("launcher", [...], prepare=..., output=path, output_bytes=n),
                             Command("curl", [...], ...)], runs=5, inputs=[package])
    print_table(results, baseline="launcher")

Prints figures only; nothing here passes or fails.
"""
import os
import shutil
import statistics
import subprocess
import sys

MIN_RUNS = 5
HERE = os.path.dirname(os.path.abspath(__file__))


class Command:
    """One tool to time.

    argv: the program and its arguments (a list), or a callable returning one per run.
    prepare: called before each run, outside the timing (e.g. to remove what the last run left).
    check: called after each run with the command's name; returns an error text or None.
    output: a path the run writes (a file or folder); the warming file goes beside it.
    output_bytes: how many bytes the run writes (0: no warming file).
    env: extra environment variables for the run.
    """

    def __init__(self, name, argv, prepare=None, check=None, output=None, output_bytes=0, env=None):
        self.name = name
        self.argv = argv
        self.prepare = prepare
        self.check = check
        self.output = output
        self.output_bytes = output_bytes
        self.env = env

    def arguments(self):
        return self.argv() if callable(self.argv) else list(self.argv)


class Run:
    def __init__(self, wall, cpu, max_rss_kib):
        self.wall = wall
        self.cpu = cpu
        self.max_rss_kib = max_rss_kib


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def warm_page_cache(output, size):
    """Writes `size` bytes beside `output` and deletes them, so the kernel has already reclaimed
    the memory this run's writes will take."""
    if not output or size <= 0:
        return
    folder = os.path.dirname(os.path.abspath(output.rstrip("/")))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, ".bench-warm-%d" % os.getpid())
    block = b"\0" * (1 << 20)
    left = size
    with open(path, "wb") as f:
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= min(left, len(block))
    os.remove(path)


def read_once(paths):
    for path in paths:
        with open(path, "rb", buffering=0) as f:
            while f.read(1 << 20):
                pass


def remove(path):
    """Removes a file or folder if it is there (a handy prepare step)."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def measure_program():
    """bench/out/measure, built from bench/measure.c when missing or older than its source."""
    source = os.path.join(HERE, "measure.c")
    program = os.path.join(HERE, "out", "measure")
    if not os.path.exists(program) or os.path.getmtime(program) < os.path.getmtime(source):
        os.makedirs(os.path.dirname(program), exist_ok=True)
        subprocess.run(["cc", "-O2", "-o", program, source], check=True)
    return program


def time_once(command, inputs):
    if command.prepare:
        command.prepare()
    warm_page_cache(command.output, command.output_bytes)
    os.sync()
    read_once(inputs)
    argv = command.arguments()
    env = dict(os.environ, **command.env) if command.env else None
    result_file = os.path.join(HERE, "out", ".measured-%d" % os.getpid())
    done = subprocess.run([measure_program(), result_file] + argv, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, env=env)
    if done.returncode != 0:
        sys.exit("%s failed (exit %d): %s" % (command.name, done.returncode, " ".join(argv)))
    with open(result_file) as f:
        wall, cpu, max_rss_kib = f.read().split()
    os.remove(result_file)
    if command.check:
        problem = command.check(command.name)
        if problem:
            sys.exit("%s: %s" % (command.name, problem))
    return Run(float(wall), float(cpu), int(max_rss_kib))


def run_benchmark(commands, runs=MIN_RUNS, inputs=(), title=None):
    """Times every command `runs` times (at least MIN_RUNS) in rotating order; returns a dict
    with the commands' names in order, their runs and the load before and after."""
    runs = max(runs, MIN_RUNS)
    results = {"title": title, "names": [c.name for c in commands], "runs": {c.name: [] for c in commands},
               "load_before": load_average()}
    for repetition in range(runs):
        shift = repetition % len(commands)
        for command in commands[shift:] + commands[:shift]:
            results["runs"][command.name].append(time_once(command, inputs))
    results["load_after"] = load_average()
    return results


def spread(values, fmt):
    return (fmt + " [" + fmt + " - " + fmt + "]") % (statistics.median(values), min(values), max(values))


def paired_ratios(results, peer, baseline, field="wall"):
    """peer / baseline per repetition (above 1: the baseline is faster)."""
    ours = results["runs"][baseline]
    theirs = results["runs"][peer]
    return [getattr(t, field) / getattr(o, field) for o, t in zip(ours, theirs)]


def median_wall(results, name):
    return statistics.median(r.wall for r in results["runs"][name])


def print_table(results, baseline=None, size_bytes=None):
    """A table of median [min - max] wall, CPU and peak RSS per command, the throughput when
    size_bytes is given, and the paired ratios against the baseline."""
    if results.get("title"):
        print(results["title"])
    print("load average before: %s   after: %s   (%d cores)" % (
        results["load_before"], results["load_after"], os.cpu_count()))
    width = max(len(n) for n in results["names"])
    for name in results["names"]:
        runs = results["runs"][name]
        line = "%-*s  wall %s s  cpu %s s  peak RSS %6.1f MiB" % (
            width, name, spread([r.wall for r in runs], "%6.3f"), spread([r.cpu for r in runs], "%6.3f"),
            max(r.max_rss_kib for r in runs) / 1024)
        if size_bytes:
            line += "  %7.1f MB/s" % (size_bytes / statistics.median(r.wall for r in runs) / 1e6)
        print(line + "  (%d runs)" % len(runs))
    if baseline:
        for name in results["names"]:
            if name == baseline:
                continue
            print("ratio %s / %s (paired per run): wall %s  cpu %s" % (
                name, baseline, spread(paired_ratios(results, name, baseline), "%.2f"),
                spread(paired_ratios(results, name, baseline, "cpu"), "%.2f")))
