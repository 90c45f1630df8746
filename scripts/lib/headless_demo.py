"""Runs the launcher on a virtual display of its own and clicks through a whole update:
NEW UPDATE AVAILABLE -> UPDATE NOW -> UPDATING... -> SUCCESS -> PLAY NOW -> the game.

Saves a PNG of each screen it passes and prints where. Exits 0 when the game started from the
data folder, 1 with the screen it got stuck on otherwise. Used by scripts/demo when there is no
display; the launcher's environment (data and temporary folders) comes from the caller.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

from screen_text import CELL, Display, load_glyphs

LAUNCHER_TITLE = "Kelvarin Launcher"
GAME_TITLE = "Kelvarin Lite"
TITLE_ROW = 1
# The window opens before the start-up check ends and shows this title until its results choose
# the screen.
CHECKING_TITLE = "CHECKING..."
BUTTON_ROW = 12
UPDATE_NOW_COLUMN = 9
PLAY_NOW_COLUMN = 1
DEADLINE = 120.0  # generous: a loaded machine draws with a software renderer


class DemoError(Exception):
    pass


def wait_for(what, probe, deadline=DEADLINE, process=None):
    """Polls probe() until it returns something other than None; fails after the deadline."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        found = probe()
        if found is not None:
            return found
        if process is not None and process.poll() is not None:
            raise DemoError(f"{what}: the launcher ended with {process.returncode}")
        time.sleep(0.1)
    raise DemoError(f"{what}: nothing after {deadline:.0f} s")


def start_virtual_display(work):
    """Starts Xvfb on a free display number; returns (process, DISPLAY value)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise DemoError("Xvfb did not start")
    return xvfb, ":" + number


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Walkthrough:
    def __init__(self, arguments, display, launcher):
        self.arguments, self.display, self.launcher = arguments, display, launcher
        self.glyphs = load_glyphs(arguments.atlas)
        self.xwd = os.path.join(arguments.work, "screen.xwd")
        self.last_rows = []
        self.saved = 0

    def rows(self, window):
        shot = self.display.capture(window, self.xwd)
        if shot is None:
            return None
        self.last_rows = shot.rows(self.glyphs)
        return self.last_rows

    def save(self, name):
        self.saved += 1
        path = os.path.join(self.arguments.screens, f"{self.saved}-{name}.png")
        self.display.save_png(self.xwd, path)
        print(f"  screen {self.saved}: {path}", flush=True)

    def title(self, window):
        rows = self.rows(window)
        return rows[TITLE_ROW] if rows and rows[TITLE_ROW] else None

    def settled_title(self, window):
        """The title once the start-up check's own screen, CHECKING..., has given way."""
        title = self.title(window)
        return None if title == CHECKING_TITLE else title

    def expect_title(self, window, wanted):
        title = wait_for(f"waiting for {wanted}", lambda: self.settled_title(window), process=self.launcher)
        if title != wanted:
            raise DemoError(f"expected the screen {wanted}, got {title}")

    def click_button(self, window, column):
        self.display.click(window, column * CELL + CELL // 2, BUTTON_ROW * CELL + CELL // 2)

    def update(self, window):
        self.expect_title(window, "NEW UPDATE AVAILABLE")
        self.save("new-update-available")
        self.click_button(window, UPDATE_NOW_COLUMN)
        seen_updating, end = False, time.monotonic() + DEADLINE
        while time.monotonic() < end:
            title = wait_for("waiting for the download", lambda: self.title(window),
                             process=self.launcher)
            if title == "UPDATING..." and not seen_updating:
                seen_updating = True
                self.save("updating")  # a small package may pass too quickly to be seen
            elif title == "SUCCESS":
                self.save("success")
                return
            elif title not in ("UPDATING...", "NEW UPDATE AVAILABLE"):
                raise DemoError(f"the download ended on the screen {title}")
            time.sleep(0.1)
        raise DemoError(f"the download did not end within {DEADLINE:.0f} s")

    def play(self, window):
        self.click_button(window, PLAY_NOW_COLUMN)
        wait_for("waiting for the launcher to close", self.launcher.poll, deadline=60)
        game = wait_for("waiting for the game's window", lambda: self.display.find_window(GAME_TITLE))
        wait_for("waiting for the game's screen",
                 lambda: True if any("VERSION" in row for row in self.rows(game) or []) else None)
        self.save("game")
        record = os.path.join(self.arguments.data_folder, "sample-game-ran.txt")
        version = wait_for("waiting for the game's record",
                           lambda: open(record).read().strip() if os.path.exists(record) else None)
        print(f"  the game (version {version}) started in {self.arguments.data_folder}")
        wait_for("waiting for the game to close",
                 lambda: True if self.display.find_window(GAME_TITLE) is None else None)

    def run(self):
        window = wait_for("waiting for the launcher's window",
                          lambda: self.display.find_window(LAUNCHER_TITLE), process=self.launcher)
        self.update(window)
        self.play(window)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--atlas", required=True)
    parser.add_argument("--screens", required=True, help="folder for the PNGs")
    parser.add_argument("--data-folder", required=True, help="the launcher's data folder")
    parser.add_argument("--work", required=True, help="folder for logs and scratch files")
    parser.add_argument("--game-seconds", default="4", help="how long the game stays open")
    return parser.parse_args()


def main():
    arguments = parse_arguments()
    # Stopped from outside: still take the virtual display and the launcher down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    os.makedirs(arguments.screens, exist_ok=True)
    xvfb, display_name = start_virtual_display(arguments.work)
    environment = dict(os.environ, DISPLAY=display_name, LIBGL_ALWAYS_SOFTWARE="1",
                       XDG_CACHE_HOME=os.path.join(arguments.work, "cache"),
                       KELVARIN_SAMPLE_GAME_SECONDS=arguments.game_seconds)
    log_path = os.path.join(arguments.work, "launcher.log")
    walkthrough = None
    try:
        with open(log_path, "wb") as log:
            launcher = subprocess.Popen([arguments.launcher], env=environment, stdout=log,
                                        stderr=subprocess.STDOUT, cwd=arguments.work)
        walkthrough = Walkthrough(arguments, Display(environment), launcher)
        try:
            walkthrough.run()
        finally:
            stop(launcher)
        print(f"  launcher log: {log_path}")
        return 0
    except DemoError as error:
        print(f"demo failed: {error}", file=sys.stderr)
        if walkthrough and walkthrough.last_rows:
            print("last screen read:\n  " + "\n  ".join(walkthrough.last_rows), file=sys.stderr)
        print(f"launcher log: {log_path}", file=sys.stderr)
        return 1
    finally:
        stop(xvfb)


if __name__ == "__main__":
    sys.exit(main())
