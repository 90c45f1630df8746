"""The packages the unpacking and install benchmarks use, made by Info-ZIP zip and kept under
bench/out/archives until a benchmark removes them:

  mixed:  about 630 MB in about 4,000 entries: thousands of small text files, 300 files of 1 MiB
          that are half random and half text, three 100 MB files (random, text, half and half);
  small:  100,000 files of 1 to 4 KiB of text in 100 folders;
  big:    one entry of 2 GiB, half random and half text, deflated at zip's fastest level.
"""
import os
import random
import shutil
import subprocess
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "out", "archives")
WORDS = ("kelvarin launcher level tile sprite sound music player score enemy door key map "
         "castle river forest stone fire water light shadow quest").split()


def text_bytes(rng, size):
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 12))) + "\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def make_mixed_tree(tree):
    rng = random.Random(4000)
    for folder in range(60):
        path = os.path.join(tree, "text", "part%02d" % folder)
        os.makedirs(path)
        for index in range(62):
            with open(os.path.join(path, "note%03d.txt" % index), "wb") as f:
                f.write(text_bytes(rng, rng.randint(500, 8000)))
    half = os.path.join(tree, "assets")
    os.makedirs(half)
    for index in range(300):
        with open(os.path.join(half, "asset%03d.bin" % index), "wb") as f:
            f.write(os.urandom(512 * 1024) + text_bytes(rng, 512 * 1024))
    big = os.path.join(tree, "big")
    os.makedirs(big)
    hundred = 100 * 1000 * 1000
    with open(os.path.join(big, "random.bin"), "wb") as f:
        f.write(os.urandom(hundred))
    with open(os.path.join(big, "text.txt"), "wb") as f:
        block = text_bytes(rng, 4 * 1024 * 1024)
        for _ in range(hundred // len(block)):
            f.write(bytes(reversed(block)) if rng.random() < 0.5 else block)
    with open(os.path.join(big, "mixed.bin"), "wb") as f:
        for _ in range(50):
            f.write(os.urandom(1000 * 1000) + text_bytes(rng, 1000 * 1000))


def make_small_tree(tree):
    rng = random.Random(100000)
    source = text_bytes(rng, 1 << 20)
    for folder in range(100):
        path = os.path.join(tree, "files", "f%03d" % folder)
        os.makedirs(path)
        for index in range(1000):
            start = rng.randrange(0, len(source) - 4096)
            with open(os.path.join(path, "n%04d.txt" % index), "wb") as f:
                f.write(source[start:start + rng.randint(1024, 4096)])


def make_big_tree(tree):
    rng = random.Random(2048)
    os.makedirs(os.path.join(tree, "data"))
    text = text_bytes(rng, 1 << 20)
    with open(os.path.join(tree, "data", "world.pak"), "wb") as f:
        for _ in range(1024):
            f.write(os.urandom(1 << 20) + text)


KINDS = {"mixed": (make_mixed_tree, []), "small": (make_small_tree, []), "big": (make_big_tree, ["-1"])}


def archive(kind):
    """The path of the archive of that kind, made once."""
    path = os.path.join(FOLDER, kind + ".zip")
    if os.path.exists(path):
        return path
    make_tree, options = KINDS[kind]
    tree = os.path.join(FOLDER, kind + "-tree")
    shutil.rmtree(tree, ignore_errors=True)
    make_tree(tree)
    subprocess.run(["zip", "-q", "-r"] + options + [path + ".tmp", "."], cwd=tree, check=True)
    os.rename(path + ".tmp", path)
    shutil.rmtree(tree)
    return path


def describe(path):
    """(entries that are files, their unpacked bytes)."""
    with zipfile.ZipFile(path) as z:
        files = [i for i in z.infolist() if not i.is_dir()]
    return len(files), sum(i.file_size for i in files)


def contents(root, skip=("version.md5",)):
    """Relative path -> size of every file under root."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if relative not in skip:
                found[relative] = os.path.getsize(path)
    return found


def remove_all():
    shutil.rmtree(FOLDER, ignore_errors=True)
