"""Reads the texts off a window drawn in the launcher's bitmap font, and drives it with the mouse.

Every character on the launcher's screens (and the sample game's) is an 8 x 8 glyph of
assets/atlas.png shown as a 32 x 32-pixel block of one colour on black, at whole or half cells.
A screenshot therefore decodes exactly back into text rows: row r of the result holds what is
drawn in the pixel band 32 r .. 32 r + 31, characters one cell apart joined, wider gaps shown
as spaces.
"""

import os
import shutil
import subprocess
import time

CELL = 32           # pixels per character cell
TEXEL = CELL // 8   # pixels per atlas texel
GLYPH_CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.!?@"  # atlas cells 0 to 39


def convert_program():
    # ImageMagick itself, not a wrapper that a PATH may put in front of it.
    return "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else shutil.which("convert")


def raw_rgb(image):
    """Pixels of an image file as (width, height, RGB bytes), read through ImageMagick's PPM."""
    ppm = subprocess.run([convert_program(), image, "-depth", "8", "ppm:-"],
                         check=True, capture_output=True).stdout
    # Header: "P6", width, height, maximum value, each ended by one white-space byte;
    # ImageMagick may put a "#" comment line (the window's name) among them.
    fields, offset = [], 0
    while len(fields) < 4:
        if ppm[offset:offset + 1] == b"#":
            offset = ppm.index(b"\n", offset) + 1
            continue
        end = offset
        while ppm[end:end + 1] not in b" \t\r\n":
            end += 1
        if end > offset:
            fields.append(ppm[offset:end])
        offset = end + 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, ppm[offset:offset + 3 * width * height]


def load_glyphs(atlas_png):
    """{64-tuple of lit texels: character} from the font region of the atlas."""
    width, _, pixels = raw_rgb(atlas_png)
    glyphs = {}
    for cell, char in enumerate(GLYPH_CHARS):
        left, top = 8 * (cell % 8), 8 * (cell // 8)
        lit = tuple(pixels[3 * ((top + y) * width + left + x)] > 127
                    for y in range(8) for x in range(8))
        glyphs.setdefault(lit, char)
    return glyphs


class Screenshot:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def colour(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self.pixels[offset:offset + 3])

    def lit_texels(self, left, top):
        # The centre pixel of each texel, so that edges of neighbouring glyphs do not count.
        return tuple(self.colour(left + TEXEL * x + TEXEL // 2, top + TEXEL * y + TEXEL // 2)
                     != (0, 0, 0) for y in range(8) for x in range(8))

    def glyph_colour(self, left, top):
        """The colour of the first lit texel of the cell at (left, top), None when all black."""
        for y in range(8):
            for x in range(8):
                found = self.colour(left + TEXEL * x + TEXEL // 2, top + TEXEL * y + TEXEL // 2)
                if found != (0, 0, 0):
                    return found
        return None

    def row_text(self, glyphs, row):
        top, left, found = row * CELL, 0, []
        while left + CELL <= self.width:
            char = glyphs.get(self.lit_texels(left, top))
            if char and any(self.lit_texels(left, top)):
                found.append((left, char))
                left += CELL
            else:
                left += CELL // 2
        text, previous = "", None
        for left, char in found:
            if previous is not None:
                text += " " * ((left - previous) // CELL - 1)
            text, previous = text + char, left
        return text

    def rows(self, glyphs):
        return [self.row_text(glyphs, row) for row in range(self.height // CELL)]


class Display:
    """An X display with windows found by title, captured with xwd and clicked with xdotool."""

    def __init__(self, environment):
        self.environment = environment

    def run(self, *command, check=True):
        return subprocess.run(list(command), env=self.environment, check=check,
                              capture_output=True, text=True)

    def find_window(self, title):
        found = self.run("xdotool", "search", "--name", f"^{title}$", check=False).stdout.split()
        return found[0] if found else None

    def capture(self, window, xwd_path):
        """Screenshot of the window, or None when it is gone."""
        if self.run("xwd", "-silent", "-id", window, "-out", xwd_path, check=False).returncode:
            return None
        try:
            return Screenshot(*raw_rgb(f"xwd:{xwd_path}"))
        except subprocess.CalledProcessError:
            return None

    def save_png(self, xwd_path, png_path):
        subprocess.run([convert_program(), f"xwd:{xwd_path}", png_path], check=True)

    def click(self, window, x, y):
        # The launcher looks at the button once a frame (30 a second): hold it for a few frames.
        self.run("xdotool", "windowfocus", "--sync", window, check=False)
        self.run("xdotool", "mousemove", "--window", window, str(x), str(y))
        time.sleep(0.15)
        self.run("xdotool", "mousedown", "1")
        time.sleep(0.15)
        self.run("xdotool", "mouseup", "1")
