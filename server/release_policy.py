"""Who a signed release is offered to: its channel, a phased rollout, a halt and the minimum
versions it needs, as signed lines of the release record beside its other fields:

    channel=<name>           the channel it was published on (only for channels other than stable,
                             so that a stable record keeps its lines)
    rollout=<step> ...       "<percent>%@<YYYY-MM-DDTHH:MM:SSZ>" steps, one space apart, times
                             rising, percents not falling; 0 to 100 with at most two decimals
    halt=1                   offered to no one any more; installs that have it keep it
    min_launcher=X.Y.Z       an older launcher updates itself first
    min_game_serial=N        an installed game of a lower serial may no longer be played offline

Each channel has its own record per package type, at /kelvarin/packages/channels/CHANNEL/
TYPE-release.txt, named in the manifest under "channels"; the stable channel's is the record
that was always there. Serials count every publish of a type across its channels, so a launcher
that moves from one channel to another never meets a record below the one it installed.
"""

import datetime
import re

STABLE = "stable"
CHANNEL_PATTERN = re.compile(r"[a-z0-9_-]{1,32}")
PACKAGES_URL = "/kelvarin/packages/"
STEP_PATTERN = re.compile(r"(100|[0-9]{1,2})(\.[0-9]{1,2})?%@([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)")
VERSION_PATTERN = re.compile(r"[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}")


class PolicyError(Exception):
    pass


def check_channel(name):
    if not CHANNEL_PATTERN.fullmatch(name):
        raise PolicyError(f"channel must be 1 to 32 of a-z 0-9 _ -: {name!r}")
    return name


def record_url(package_type, channel=STABLE):
    """The server path of TYPE's record on a channel."""
    check_channel(channel)
    if channel == STABLE:
        return PACKAGES_URL + package_type + "-release.txt"
    return f"{PACKAGES_URL}channels/{channel}/{package_type}-release.txt"


def channel_entries(manifest):
    """{channel: {type: entry}} of the channels other than stable, as the manifest holds them."""
    channels = manifest.get("channels", {})
    if not isinstance(channels, dict):
        raise PolicyError("the manifest's channels are not ones this publisher wrote")
    return channels


def entry_of(manifest, package_type, channel):
    entries = manifest["packages"] if channel == STABLE else channel_entries(manifest).get(channel, {})
    entry = entries.get(package_type)
    return entry if isinstance(entry, dict) else None


def set_entry(manifest, package_type, channel, entry):
    if channel == STABLE:
        manifest["packages"][package_type] = entry
    else:
        manifest.setdefault("channels", {}).setdefault(channel, {})[package_type] = entry


def next_serial(manifest, package_type):
    """One more than the highest serial of the type on any channel (0 before serials were kept)."""
    entries = [manifest["packages"].get(package_type, {})]
    entries += [types.get(package_type, {}) for types in channel_entries(manifest).values()]
    serials = [entry.get("serial", 0) for entry in entries if isinstance(entry, dict)]
    if any(type(serial) is not int or serial < 0 for serial in serials):
        raise PolicyError(f"the manifest holds a bad serial for {package_type}")
    return max(serials, default=0) + 1


def check_rollout(text):
    """The schedule as written, when every step reads, times rise and percents do not fall."""
    steps = text.split(" ")
    previous = None
    for step in steps:
        match = STEP_PATTERN.fullmatch(step)
        if not match or (match.group(1) == "100" and (match.group(2) or ".0").strip(".0")):
            raise PolicyError(f"not a rollout step (PERCENT%@YYYY-MM-DDTHH:MM:SSZ): {step!r}")
        try:
            when = datetime.datetime.strptime(match.group(3), "%Y-%m-%dT%H:%M:%SZ")
        except ValueError:
            raise PolicyError(f"not a time: {match.group(3)!r}")
        share = float(match.group(1) + (match.group(2) or ""))
        if previous and (when <= previous[0] or share < previous[1]):
            raise PolicyError(f"rollout steps must rise in time and not fall in share: {step!r}")
        previous = (when, share)
    return text


def check_version(text):
    if not VERSION_PATTERN.fullmatch(text):
        raise PolicyError(f"not a launcher version X.Y.Z: {text!r}")
    return text


def policy_lines(channel=STABLE, rollout=None, min_launcher=None, min_game_serial=None):
    """The signed policy lines of a publish, after the record's other lines."""
    lines = []
    if channel != STABLE:
        lines.append(f"channel={check_channel(channel)}\n")
    if rollout is not None:
        lines.append(f"rollout={check_rollout(rollout)}\n")
    if min_launcher is not None:
        lines.append(f"min_launcher={check_version(min_launcher)}\n")
    if min_game_serial is not None:
        lines.append(f"min_game_serial={int(min_game_serial)}\n")
    return "".join(lines).encode("utf-8")


def halted_record(signed, serial):
    """The signed part of a record halted under a new serial: its lines as they were, the serial
    replaced and a halt line added."""
    lines = signed.split(b"\n")
    if b"halt=1" in lines:
        raise PolicyError("the release is halted already")
    replaced = [b"serial=%d" % serial if line.startswith(b"serial=") else line for line in lines]
    return b"\n".join(replaced[:-1]) + b"\nhalt=1\n"
