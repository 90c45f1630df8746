"""The static copy of a published root: everything a launcher reads, as plain files that a CDN,
an object store or any web server can serve with no PHP.

    ROOT/static/kelvarin/packages/TYPE-MD5.zip      the packages (hard links to www's when the
                                                    file system allows, copies otherwise)
    ROOT/static/kelvarin/packages/TYPE-release.txt  TYPE's signed release record, if it has one
    ROOT/static/kelvarin/packages/chunks/*          the chunk stores the records name (linked
                                                    or copied as the packages are)
    ROOT/static/kelvarin/answers/ACTION-TYPE.txt    update.php's answer to ?action=ACTION&type=TYPE
                                                    (md5, size, file, text, release)
    ROOT/static/kelvarin/answers/text.txt           its answer to ?action=text (no type)
    ROOT/static/kelvarin/packages/channels/CHANNEL/TYPE-release.txt   a channel's record ...
    ROOT/static/kelvarin/answers/channels/CHANNEL/release-TYPE.txt    ... and update.php's answer to
                                                    ?action=release&type=TYPE&channel=CHANNEL

Each answer file holds exactly the body update.php sends for that query; a query with no file is
a 404 there as in update.php. The folder is written from the manifest as a whole on every publish,
so types published before it existed get their files too; a file whose bytes are already right is
left alone (its ETag stays, so caches keep it). Within a type the package and the record go first
and the version answer last: whatever a version answer names is in place. Packages are never
deleted here, as in www, so a player in the middle of a download keeps getting theirs.
"""

import contextlib
import os
import re
import shutil
import tempfile

import release_policy

STATIC_FOLDER = "static"
TYPE_PATTERN = re.compile(r"[A-Za-z0-9_-]{1,64}")
ANSWERS_URL = "/kelvarin/answers/"
# The package, the record and the other answers before the version answer, which offers them.
TYPED_ACTIONS = [("file", "path"), ("size", "size"), ("text", "text"), ("md5", "version")]


def static_path(root, url):
    return os.path.join(root, STATIC_FOLDER) + url


def answer_url(action, package_type=None):
    return ANSWERS_URL + (f"{action}-{package_type}.txt" if package_type else f"{action}.txt")


def write_if_changed(path, content):
    """Puts content at path through a temporary name and one rename, unless it is there already."""
    with contextlib.suppress(OSError):
        with open(path, "rb") as stream:
            if stream.read() == content:
                return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".publish-")
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.write(content)
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        raise


def remove_if_present(path):
    with contextlib.suppress(FileNotFoundError):
        os.remove(path)


def place_package(source, target):
    """The package at target: a package's name holds its MD5, so one already there is the same."""
    if os.path.exists(target):
        return
    os.makedirs(os.path.dirname(target), exist_ok=True)
    temporary = os.path.join(os.path.dirname(target), ".publish-" + os.path.basename(target))
    remove_if_present(temporary)
    try:
        try:
            os.link(source, temporary)
        except OSError:  # another file system, or one without hard links
            shutil.copyfile(source, temporary)
            os.chmod(temporary, 0o644)
        os.replace(temporary, target)
    except BaseException:
        remove_if_present(temporary)
        raise


def write_type(root, package_type, entry, web_path):
    """TYPE's package, record and answers, the version answer last."""
    place_package(web_path(entry["path"]), static_path(root, entry["path"]))
    # A store file's name is its SHA-256, so one already there is the same.
    for url in entry.get("chunks", []):
        place_package(web_path(url), static_path(root, url))
    release = entry.get("release")
    if release is not None:
        with open(web_path(release), "rb") as stream:
            record = stream.read()
        write_if_changed(static_path(root, release), record)
        write_if_changed(static_path(root, answer_url("release", package_type)), record)
    else:
        # No record describes the current package: the release query is a 404, as in update.php.
        remove_if_present(static_path(root, answer_url("release", package_type)))
    for action, field in TYPED_ACTIONS:
        body = str(entry[field]).encode("utf-8")
        write_if_changed(static_path(root, answer_url(action, package_type)), body)


def channel_answer_url(package_type, channel):
    return f"{ANSWERS_URL}channels/{channel}/release-{package_type}.txt"


def write_channels(root, manifest, web_path):
    """Each channel's records, their packages first. Names come from the manifest and are checked
    again before they make a path."""
    for channel, types in sorted(manifest.get("channels", {}).items()):
        release_policy.check_channel(channel)
        for package_type, entry in sorted(types.items()):
            if not TYPE_PATTERN.fullmatch(package_type):
                raise release_policy.PolicyError(f"not a package type: {package_type!r}")
            place_package(web_path(entry["path"]), static_path(root, entry["path"]))
            for url in entry.get("chunks", []):
                place_package(web_path(url), static_path(root, url))
            with open(web_path(entry["release"]), "rb") as stream:
                record = stream.read()
            write_if_changed(static_path(root, release_policy.record_url(package_type, channel)), record)
            write_if_changed(static_path(root, channel_answer_url(package_type, channel)), record)


def remove_records_of_unsigned(root, manifest, record_url):
    """A type published without a key has no record in www: none in the static copy either."""
    for package_type, entry in manifest["packages"].items():
        if "release" not in entry:
            remove_if_present(static_path(root, record_url(package_type)))


def write_static_site(root, manifest, web_path, record_url):
    """Writes ROOT/static from the manifest (as just written) and www; web_path(url) is the www
    file of a server path, record_url(type) the server path of a type's release record."""
    for package_type, entry in sorted(manifest["packages"].items()):
        write_type(root, package_type, entry, web_path)
    remove_records_of_unsigned(root, manifest, record_url)
    write_channels(root, manifest, web_path)
    latest = manifest["packages"].get(manifest.get("latest"))
    if latest is not None:
        write_if_changed(static_path(root, answer_url("text")), str(latest["text"]).encode("utf-8"))
