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

A command whose measures are not the cost of a process that ends (the first frame of a window,
its idle CPU, a load generator's rates) gives a `run` callable instead of argv: it is called at
the same place in the same rotation, after the same preparation, and returns a dict of its named
measures (it may call `timed` for the wall, CPU and peak RSS of a process and add its own).
print_measures prints such measures; print_table prints the timed ones.

Figures are medians with their min and max. Ratios against a baseline command are paired per
repetition (peer time / baseline time in the same repetition, above 1 means the baseline is
faster) before their median is taken, so that a slow stretch of a shared machine lands on both
sides of a ratio. /proc/loadavg is printed before and after.

    from bench_harness import Command, run_benchmark, print_table
    results = run_benchmark([Command("launcher", [...], prepare=..., output=path, output_bytes=n),
                             Command("curl", [...], ...)], runs=5, inputs=[package])
    print_table(results, baseline="launcher")

    frames = Command("launcher", run=lambda: {"first_frame": ..., "idle_cpu": ...}, inputs=[program])
    print_measures(run_benchmark([frames, ...]), [Measure("first_frame", "first frame", 1000, "%.0f", "ms")],
                   baseline="bare window")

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
    run: in place of argv, a callable that performs one run and returns its measures (a dict of
         name to number); a run that cannot be measured ends the benchmark (sys.exit).
    inputs: files this command reads, read once before each of its runs (beside the
         benchmark's own inputs).
    prepare: called before each run, outside the timing (e.g. to remove what the last run left).
    check: called after each run with the command's name; returns an error text or None.
    output: a path the run writes (a file or folder); the warming file goes beside it.
    output_bytes: how many bytes the run writes (0: no warming file).
    env: extra environment variables for the run.
    """

    def __init__(self, name, argv=None, prepare=None, check=None, output=None, output_bytes=0, env=None,
                 run=None, inputs=()):
        if (argv is None) == (run is None):
            raise ValueError("%s: give either argv or run" % name)
        self.name = name
        self.argv = argv
        self.run = run
        self.inputs = list(inputs)
        self.prepare = prepare
        self.check = check
        self.output = output
        self.output_bytes = output_bytes
        self.env = env

    def arguments(self):
        return self.argv() if callable(self.argv) else list(self.argv)


class Run:
    """One run's measures, read as attributes (run.wall) or by name (run.measures["wall"])."""

    def __init__(self, measures):
        self.measures = dict(measures)

    def __getattr__(self, name):
        try:
            return self.__dict__["measures"][name]
        except KeyError:
            raise AttributeError(name) from None


class Measure:
    """How print_measures shows one measure: its key in a run's measures, a label, the factor
    from the stored value to the shown one, a printf form and a unit."""

    def __init__(self, key, label, scale=1.0, form="%.2f", unit=""):
        self.key = key
        self.label = label
        self.scale = scale
        self.form = form
        self.unit = unit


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


def timed(argv, env=None, name=None, capture=False):
    """Runs argv under bench/measure.c; returns {"wall", "cpu", "max_rss_kib"}, and with capture
    also its standard output as text ((measures, output)). A failed run ends the benchmark."""
    result_file = os.path.join(HERE, "out", ".measured-%d" % os.getpid())
    done = subprocess.run([measure_program(), result_file] + argv, env=env, stderr=subprocess.DEVNULL,
                          stdout=subprocess.PIPE if capture else subprocess.DEVNULL)
    if done.returncode != 0:
        tail = done.stdout.decode(errors="replace")[-3000:] if capture else ""
        sys.exit("%s failed (exit %d): %s\n%s" % (name or argv[0], done.returncode, " ".join(argv), tail))
    with open(result_file) as f:
        wall, cpu, max_rss_kib = f.read().split()
    os.remove(result_file)
    measures = {"wall": float(wall), "cpu": float(cpu), "max_rss_kib": int(max_rss_kib)}
    return (measures, done.stdout.decode(errors="replace")) if capture else measures


def time_once(command, inputs):
    if command.prepare:
        command.prepare()
    warm_page_cache(command.output, command.output_bytes)
    os.sync()
    read_once(list(inputs) + command.inputs)
    if command.run:
        measures = command.run()
    else:
        env = dict(os.environ, **command.env) if command.env else None
        measures = timed(command.arguments(), env, command.name)
    if command.check:
        problem = command.check(command.name)
        if problem:
            sys.exit("%s: %s" % (command.name, problem))
    return Run(measures)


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
    return [getattr(t, field) / getattr(o, field) if getattr(o, field) else float("inf")
            for o, t in zip(ours, theirs)]


def median_wall(results, name):
    return statistics.median(r.wall for r in results["runs"][name])


def print_heading(results):
    if results.get("title"):
        print(results["title"])
    print("load average before: %s   after: %s   (%d cores)" % (
        results["load_before"], results["load_after"], os.cpu_count()))


def print_table(results, baseline=None, size_bytes=None):
    """A table of median [min - max] wall, CPU and peak RSS per command, the throughput when
    size_bytes is given, and the paired ratios against the baseline."""
    print_heading(results)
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


def print_measures(results, measures, baseline=None, ratios=()):
    """Per command, median [min - max] of each Measure it has; then, for every key in ratios,
    each command's value over the baseline's, paired per repetition."""
    print_heading(results)
    width = max(len(n) for n in results["names"])
    for name in results["names"]:
        runs = results["runs"][name]
        parts = []
        for m in measures:
            if runs and m.key in runs[0].measures:
                values = [getattr(r, m.key) * m.scale for r in runs]
                parts.append("%s %s%s" % (m.label, spread(values, m.form), " " + m.unit if m.unit else ""))
        print("%-*s  %s  (%d runs)" % (width, name, "  ".join(parts), len(runs)))
    labels = {m.key: m.label for m in measures}
    for key in ratios:
        for name in results["names"]:
            if name != baseline and key in results["runs"][name][0].measures:
                print_ratio(results, name, baseline, key, labels.get(key))


def print_ratio(results, peer, baseline, key, label=None):
    """One line: peer / baseline of a measure, paired per repetition, median [min - max]."""
    print("ratio %s / %s (paired per run): %s %s" % (
        peer, baseline, label or key, spread(paired_ratios(results, peer, baseline, key), "%.2f")))
