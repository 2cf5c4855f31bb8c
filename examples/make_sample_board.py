#!/usr/bin/env python3
"""Builds the sample board in examples/board: the node configuration file
config.1 and the data directory with its last-callers log Lastcall.Dat.

Run it from anywhere; it writes beside itself. The output is the same on
every run, so the generated files are kept in the repository:

    python3 examples/make_sample_board.py
    DESIRE=examples/board build/default/quillmar 1

config.1 names the data directory as the relative DOS name
examples\\board\\data, so the sample works when the program runs from the
repository's top directory.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
BOARD = os.path.join(HERE, "board")
DATA_DIRECTORY = b"examples\\board\\data"

CONFIG_SIZE = 10000
DIRECTORY_OFFSET = 174  # length byte, then the directory text

RECORD_SIZE = 170
NAME_OFFSET, NAME_WIDTH = 1, 30
LOCATION_OFFSET, LOCATION_WIDTH = 32, 30
LASTTIME_OFFSET, LASTTIME_WIDTH = 63, 8
ONLINE_OFFSET = 166  # signed 32-bit, little-endian

CALLERS = [
    ("Sysop", "The Back Room"),
    ("Night Owl", "Rotterdam"),
    ("Captain Crunch", "Sunnyvale"),
    ("Lady Byte", "Leeds"),
    ("Modem Mike", "Bremen"),
    ("Zero Cool", "New York"),
    ("Phreak Freak", "Oslo"),
    ("Baud Rate", "Lyon"),
    ("Ansi Annie", "Gothenburg"),
    ("Disk Doctor", "Turku"),
    ("Packet Pete", "Antwerp"),
    ("Xmodem Xena", "Porto"),
    ("J\xfcrgen M\xfcller", "M\xfcnchen"),  # bytes above 127 (code page 437)
    ("A caller with a long name here", "A place that is far too long!"),
]


def text_field(record, offset, width, text):
    data = text.encode("cp437")[:width]
    record[offset] = len(data)
    record[offset + 1:offset + 1 + len(data)] = data


def record(name, location, lasttime, online):
    r = bytearray(RECORD_SIZE)
    text_field(r, NAME_OFFSET, NAME_WIDTH, name)
    text_field(r, LOCATION_OFFSET, LOCATION_WIDTH, location)
    text_field(r, LASTTIME_OFFSET, LASTTIME_WIDTH, lasttime)
    r[ONLINE_OFFSET:ONLINE_OFFSET + 4] = struct.pack("<i", online)
    return bytes(r)


def calls():
    """Forty-two calls over a day and a half, from a fixed pseudo-random
    sequence so that every run writes the same bytes."""
    state = 20240601
    clock = 6 * 3600
    out = []
    for _ in range(42):
        state = (state * 1103515245 + 12345) % 2**31
        who = CALLERS[(state >> 16) % len(CALLERS)]
        state = (state * 1103515245 + 12345) % 2**31
        online = 60 + (state >> 8) % 3300
        clock += online + 120 + (state >> 4) % 1800
        t = clock % 86400
        lasttime = "%02d:%02d:%02d" % (t // 3600, t // 60 % 60, t % 60)
        out.append(record(who[0], who[1], lasttime, online))
    return out


def main():
    data = os.path.join(BOARD, "data")
    os.makedirs(data, exist_ok=True)
    config = bytearray(CONFIG_SIZE)
    config[DIRECTORY_OFFSET] = len(DATA_DIRECTORY)
    config[DIRECTORY_OFFSET + 1:DIRECTORY_OFFSET + 1 + len(DATA_DIRECTORY)] = DATA_DIRECTORY
    with open(os.path.join(BOARD, "config.1"), "wb") as f:
        f.write(config)
    with open(os.path.join(data, "Lastcall.Dat"), "wb") as f:
        f.write(b"".join(calls()))


if __name__ == "__main__":
    main()
