#!/usr/bin/env python3
"""Writes the launcher's image assets from their text sources, with the standard library only.

    font.txt   -> atlas.png      256 x 256 RGBA; the font sits in the top-left 64 x 48 texels
    icon16.txt -> icon16.png     16 x 16 RGBA window icon
               -> kelvarin.ico   application icon, 16 to 256 pixels, PNG-compressed entries

To regenerate after editing a source:   python3 assets/make_assets.py

    python3 assets/make_assets.py --hicolor FOLDER
writes the same icon art into a freedesktop icon theme folder instead, as
FOLDER/<n>x<n>/apps/kelvarin-launcher.png for each size of the .ico (the Linux package's icons;
the build runs it, so no copy is kept in git).
The output is deterministic, so an unchanged source gives byte-identical files.
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

GLYPH_NAMES = list("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.!?") + ["circled", "slash", "colon"]
ATLAS_SIZE = 256
CELL = 8
CELLS_PER_ROW = 8

ICON_COLOURS = {
    ".": (0, 0, 0, 0),
    "n": (24, 36, 92, 255),
    "w": (250, 250, 250, 255),
    "y": (240, 184, 32, 255),
}
ICO_SIZES = [16, 32, 48, 64, 128, 256]


def png_bytes(width, height, rgba_rows):
    """rgba_rows: height rows of width (r, g, b, a) tuples."""
    raw = bytearray()
    for row in rgba_rows:
        raw.append(0)  # filter type None
        for pixel in row:
            raw.extend(pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def source_lines(name):
    with open(os.path.join(HERE, name)) as f:
        return [line.rstrip("\n") for line in f]


def read_font():
    """Returns {name: 8 strings of 8 characters}, in the order of font.txt."""
    lines = source_lines("font.txt")
    glyphs = {}
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("glyph "):
            name = line[len("glyph "):]
            rows = lines[i + 1:i + 1 + CELL]
            if len(rows) != CELL or any(len(r) != CELL or set(r) - set("#.") for r in rows):
                sys.exit("font.txt: glyph %s needs 8 rows of 8 '#'/'.' characters" % name)
            glyphs[name] = rows
            i += 1 + CELL
        else:
            i += 1
    return glyphs


def check_font(glyphs):
    missing = [n for n in GLYPH_NAMES if n not in glyphs]
    if missing:
        sys.exit("font.txt lacks glyphs: %s" % " ".join(missing))
    # Screenshots are decoded by exact comparison with these cells, so no two may be equal.
    seen = {}
    for name in GLYPH_NAMES:
        key = "".join(glyphs[name])
        if key in seen:
            sys.exit("font.txt: glyphs %s and %s are identical" % (seen[key], name))
        if "#" not in key:
            sys.exit("font.txt: glyph %s is empty" % name)
        seen[key] = name


def atlas_rows(glyphs):
    clear = (0, 0, 0, 0)
    rows = [[clear] * ATLAS_SIZE for _ in range(ATLAS_SIZE)]
    for n, name in enumerate(GLYPH_NAMES):
        left = CELL * (n % CELLS_PER_ROW)
        top = CELL * (n // CELLS_PER_ROW)
        for y, texels in enumerate(glyphs[name]):
            for x, texel in enumerate(texels):
                lit = texel == "#"
                rows[top + y][left + x] = (255, 255, 255, 255) if lit else (0, 0, 0, 255)
    return rows


def read_icon():
    art = [line for line in source_lines("icon16.txt") if not line.startswith("# ")]
    art = [line for line in art if line]
    if len(art) != 16 or any(len(r) != 16 or set(r) - set(ICON_COLOURS) for r in art):
        sys.exit("icon16.txt needs 16 rows of 16 characters from %s" % "".join(ICON_COLOURS))
    return [[ICON_COLOURS[c] for c in row] for row in art]


def scaled(rows, factor):
    return [[p for p in row for _ in range(factor)] for row in rows for _ in range(factor)]


def ico_bytes(icon_rows):
    images = [png_bytes(s, s, scaled(icon_rows, s // 16)) for s in ICO_SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(ICO_SIZES, images):
        side = 0 if size == 256 else size  # 0 means 256 in an icon directory entry
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def write_hicolor(folder):
    icon = read_icon()
    for size in ICO_SIZES:
        apps = os.path.join(folder, "%dx%d" % (size, size), "apps")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "kelvarin-launcher.png"), "wb") as f:
            f.write(png_bytes(size, size, scaled(icon, size // 16)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--hicolor":
        write_hicolor(sys.argv[2])
        return
    glyphs = read_font()
    check_font(glyphs)
    write("atlas.png", png_bytes(ATLAS_SIZE, ATLAS_SIZE, atlas_rows(glyphs)))
    icon = read_icon()
    write("icon16.png", png_bytes(16, 16, icon))
    write("kelvarin.ico", ico_bytes(icon))


if __name__ == "__main__":
    main()
