#!/usr/bin/env python3
"""Frames the launcher draws per second while RETRY checks against an unreachable server.

The window-test launcher starts with nothing on its update port (HTTP ERROR 1001 at once);
then the port's listen queue is filled and never accepted from, so every connect of the RETRY
check waits for the connect bound, as behind a dead link. RETRY is clicked and the frames the
launcher presents are counted for a few seconds with bench/frame_counter.c preloaded (it
counts glXSwapBuffers). Every run has an Xvfb of its own. Each launcher named is a tool in bench_harness's rotation (sync and the
program read once before each run, medians with min and max, the later launchers' rates over
the first's paired per repetition, the machine's load beside them):

    bench/retry_figures.py [BUILD_DIR] [OTHER_LAUNCHER...] [--runs R] [--seconds S]
                                       (default: build, 5 runs, 5 s counted)

BUILD_DIR (default: build) must hold tests/kelvarin-launcher-e2e and bench/libkelvarin-frame-counter.so
(ninja kelvarin_bench_programs); OTHER_LAUNCHER is, say, an earlier build's window-test launcher
(one built with its port fixed needs that port in KELVARIN_TEST_UPDATE_PORT, see window_figures.py).
Prints figures only; nothing here passes or fails.
"""
import argparse
import os
import shutil
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_harness  # noqa: E402
from version_check_figures import unanswered_port  # noqa: E402
from window_figures import first_frame, launcher_environment, own_display, stop, tool  # noqa: E402

MEASURE_SECONDS = 5
CELL = 32  # pixels per character cell


def frames(count_file):
    with open(count_file, "rb") as f:
        data = f.read(8)
    return struct.unpack("<Q", data)[0] if len(data) == 8 else 0


def frames_during_retry(launcher, env, scratch, seconds=MEASURE_SECONDS):
    """A run on an X server of its own: frames presented per second while RETRY waits."""
    with own_display(env) as (display_env, _):
        return frames_while_waiting(launcher, display_env, scratch, seconds)


def frames_while_waiting(launcher, env, scratch, seconds):
    count_file = os.path.join(scratch, "frames")
    run_env = dict(env, LD_PRELOAD=env["KELVARIN_FRAME_COUNTER"], KELVARIN_FRAME_COUNT_FILE=count_file)
    _, process, window = first_frame([launcher], "Kelvarin Launcher", run_env)
    time.sleep(1)  # the start-up check has failed at once: HTTP ERROR 1001 is up
    listener, fillers = unanswered_port()
    try:
        x, y = 9 * CELL + CELL // 2, 12 * CELL + CELL // 2  # RETRY
        tool(env, "xdotool", "mousemove", "--window", window, str(x), str(y))
        time.sleep(0.2)
        tool(env, "xdotool", "mousedown", "1")
        time.sleep(0.15)
        tool(env, "xdotool", "mouseup", "1")
        time.sleep(0.5)  # the click is taken and the check is waiting on its connect
        before = frames(count_file)
        time.sleep(seconds)
        drawn = frames(count_file) - before
    finally:
        stop(process)
        for filler in fillers:
            filler.close()
        listener.close()
    return drawn / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("others", nargs="*", metavar="OTHER_LAUNCHER")
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    parser.add_argument("--seconds", type=float, default=MEASURE_SECONDS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    launchers = [os.path.join(build, "tests", "kelvarin-launcher-e2e")] + [os.path.abspath(o) for o in args.others]
    counter = os.path.join(build, "bench", "libkelvarin-frame-counter.so")
    for path in launchers + [counter]:
        if not os.path.exists(path):
            sys.exit("%s is missing (ninja kelvarin_bench_programs builds the counter)" % path)

    scratch = tempfile.mkdtemp(prefix="kelvarin-bench-")
    os.makedirs(os.path.join(scratch, "home"))
    env = launcher_environment("", os.path.join(scratch, "home"), scratch, KELVARIN_FRAME_COUNTER=counter)
    try:
        names = ["launcher"] + ["other %d (%s)" % (n, path) for n, path in enumerate(launchers[1:], 1)]
        commands = [bench_harness.Command(
            name, run=lambda path=path: {"fps": frames_during_retry(path, env, scratch, args.seconds)},
            inputs=[path]) for name, path in zip(names, launchers)]
        results = bench_harness.run_benchmark(
            commands, runs=args.runs, title="frames per second during RETRY against an unreachable server, "
                                            "counted over %g s (launcher: %s)" % (args.seconds, launchers[0]))
        bench_harness.print_measures(results, [bench_harness.Measure("fps", "frames per second", 1, "%.1f")],
                                     baseline="launcher", ratios=["fps"])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
