#!/usr/bin/env python3
"""How fast the launcher's window answers the pointer while RETRY checks against an unreachable
server.

The window-test launcher starts with nothing on its update port (HTTP ERROR 1001 at once);
then the port's listen queue is filled and never accepted from, so every connect of the RETRY
check waits for the connect bound, as behind a dead link. RETRY is clicked; while the check
waits, the pointer moves onto RETRY and off it again, MOVES times, and each move is timed from
the move to the next frame handed over (bench/frame_counter.c preloaded counts glXSwapBuffers).
A window that draws only what changes presents a frame for each move, the one that shows the
hover change (here two turns of the 30-a-second loop after the move), and none between them;
one that draws every turn presents its next turn's; a frozen one presents none. Every run has an Xvfb of its
own. Each launcher named is a tool in bench_harness's rotation (sync and the program read once
before each run, medians with min and max, the later launchers' figures over the first's
paired per repetition, the machine's load beside them):

    bench/retry_figures.py [BUILD_DIR] [OTHER_LAUNCHER...] [--runs R] [--moves M]
                                       (default: build, 5 runs, 20 moves)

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

MOVES = 20
CELL = 32  # pixels per character cell
ANSWER_BOUND = 1.0  # seconds after which a move counts as unanswered


def frames(count_file):
    with open(count_file, "rb") as f:
        data = f.read(8)
    return struct.unpack("<Q", data)[0] if len(data) == 8 else 0


def answers_during_retry(launcher, env, scratch, moves=MOVES):
    """A run on an X server of its own: the pointer's moves answered while RETRY waits."""
    with own_display(env) as (display_env, _):
        return answers_while_waiting(launcher, display_env, scratch, moves)


def time_to_next_frame(count_file, move):
    """Seconds from calling move() to the next frame handed over; None when none came in time."""
    before = frames(count_file)
    start = time.perf_counter()
    move()
    while frames(count_file) == before:
        if time.perf_counter() - start > ANSWER_BOUND:
            return None
        time.sleep(0.001)
    return time.perf_counter() - start


def answers_while_waiting(launcher, env, scratch, moves):
    count_file = os.path.join(scratch, "frames")
    run_env = dict(env, LD_PRELOAD=env["KELVARIN_FRAME_COUNTER"], KELVARIN_FRAME_COUNT_FILE=count_file)
    _, process, window = first_frame([launcher], "Kelvarin Launcher", run_env)
    time.sleep(1)  # the start-up check has failed at once: HTTP ERROR 1001 is up
    listener, fillers = unanswered_port()
    retry = (9 * CELL + CELL // 2, 12 * CELL + CELL // 2)
    elsewhere = (2 * CELL + CELL // 2, 2 * CELL + CELL // 2)

    def move_to(point):
        return lambda: tool(env, "xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]))

    try:
        move_to(retry)()
        time.sleep(0.2)
        tool(env, "xdotool", "mousedown", "1")
        time.sleep(0.15)
        tool(env, "xdotool", "mouseup", "1")
        time.sleep(0.5)  # the click is taken and the check is waiting on its connect
        times = [time_to_next_frame(count_file, move_to(elsewhere if n % 2 == 0 else retry)) for n in range(moves)]
    finally:
        stop(process)
        for filler in fillers:
            filler.close()
        listener.close()
    answered = sorted(t for t in times if t is not None)
    median = answered[len(answered) // 2] if answered else float("nan")
    return {"answered": len(answered) / moves, "answer_ms": median * 1000}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("others", nargs="*", metavar="OTHER_LAUNCHER")
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    parser.add_argument("--moves", type=int, default=MOVES)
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
            name, run=lambda path=path: answers_during_retry(path, env, scratch, args.moves),
            inputs=[path]) for name, path in zip(names, launchers)]
        results = bench_harness.run_benchmark(
            commands, runs=args.runs, title="the pointer moved %d times during RETRY against an unreachable "
                                            "server (launcher: %s)" % (args.moves, launchers[0]))
        measure = bench_harness.Measure
        bench_harness.print_measures(results, [measure("answered", "moves answered", 100, "%.0f", "%"),
                                               measure("answer_ms", "move to frame, median", 1, "%.1f", "ms")],
                                     baseline="launcher", ratios=["answer_ms"])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
