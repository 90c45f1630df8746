#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer it must not know.

Layers point one way: platform at the bottom; draw, install and net on it; chunks (the chunk
store) on install; update on net, chunks and install (where the worker unpacks); selfupdate on
update; launcher on top. Usage: check_layers.py SOURCE_ROOT
"""
import pathlib
import re
import sys

ALLOWED = {
    "platform": {"platform"},
    "draw": {"draw", "platform"},
    "install": {"install", "platform"},
    "chunks": {"chunks", "install", "platform"},
    "net": {"net", "platform"},
    "update": {"update", "net", "chunks", "install", "platform"},
    "selfupdate": {"selfupdate", "update", "net", "chunks", "install", "platform"},
    "launcher": {"launcher", "draw", "install", "chunks", "net", "update", "selfupdate", "platform"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def wrong_includes(root):
    for layer, allowed in ALLOWED.items():
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in {".h", ".cpp"}:
                continue
            for folder in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if folder in ALLOWED and folder not in allowed:
                    yield f"{path.relative_to(root)} includes {folder}/"


def main():
    problems = list(wrong_includes(pathlib.Path(sys.argv[1])))
    for problem in problems:
        print(problem)
    print(f"{len(problems)} include(s) against the layers")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
