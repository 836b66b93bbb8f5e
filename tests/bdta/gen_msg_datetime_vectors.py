#!/usr/bin/env python3
"""Date-time values as they travel in messages and the cells they give, for
tests/bdta/msg_datetime_vectors.inc. The values are Python datetime objects
(plus a nanosecond digit for the nanosecond forms, and a few years outside
datetime's range written as plain fields); the bytes are packed here from
the stored layouts:

  DATE 3 bytes: year bits 0-14 (15-bit two's complement), month 15-18, day 19-23
  TIME 5 bytes: hour 0-4, minute 5-10, second 11-16, microseconds 17-36
  TIMESTAMP 8 bytes: DATE then TIME
  TIMESTAMP with nanoseconds 9 bytes: DATE, then the TIME layout with
    nanoseconds in 30 bits (17-46)
  the zoned forms: the form above, then the zone in minutes, int16 LE

A DATE reads as midnight, a TIME as 1900-01-01; forms without a zone read
zone 1000. Run from the repository root:

  python3 tests/bdta/gen_msg_datetime_vectors.py > tests/bdta/msg_datetime_vectors.inc
"""
import datetime
import struct

NO_ZONE = 1000


def date_bits(y, m, d):
    return (y & 0x7FFF) | m << 15 | d << 19


def time_bits(h, mi, s, frac):
    return h | mi << 5 | s << 11 | frac << 17


def pack(code, y, mo, d, h, mi, s, ns, tz):
    date = date_bits(y, mo, d).to_bytes(3, "little")
    if code == 14:
        return date
    if code in (15, 22):
        b = time_bits(h, mi, s, ns // 1000).to_bytes(5, "little")
    elif code in (16, 23):
        b = date + time_bits(h, mi, s, ns // 1000).to_bytes(5, "little")
    else:  # 26, 27
        b = date + time_bits(h, mi, s, ns).to_bytes(6, "little")
    if code in (22, 23, 27):
        b += struct.pack("<h", tz)
    return b


def cell(code, y, mo, d, h, mi, s, ns, tz):
    """The kxtime fields the decoder gives."""
    if code == 14:
        return (y, mo, d, 0, 0, 0, 0, NO_ZONE)
    if code in (15, 22):
        y, mo, d = 1900, 1, 1
    if code in (15, 16, 22, 23):
        ns = ns // 1000 * 1000
    return (y, mo, d, h, mi, s, ns, tz if code in (22, 23, 27) else NO_ZONE)


# (datetime, extra nanoseconds below the microsecond, zone minutes)
VALUES = [
    (datetime.datetime(2024, 2, 29, 23, 59, 59, 999999), 999, 480),
    (datetime.datetime(1, 1, 1, 0, 0, 0, 0), 0, -779),
    (datetime.datetime(9999, 12, 31, 12, 34, 56, 123456), 7, 840),
    (datetime.datetime(1970, 1, 1, 0, 0, 0, 1), 0, 0),
    (datetime.datetime(1582, 10, 15, 7, 8, 9, 500000), 321, -60),
    (datetime.datetime(2000, 7, 4, 18, 0, 30, 0), 1, NO_ZONE),
]
# Years datetime cannot hold: the fields as they are.
RAW = [(-4712, 1, 1, 0, 0, 0, 0, 0), (-1, 12, 31, 23, 59, 59, 999999999, -1), (0, 6, 15, 1, 2, 3, 4, 5)]


def fields():
    for dt, extra, tz in VALUES:
        yield (dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second,
               dt.microsecond * 1000 + extra, tz)
    yield from RAW


def hexs(b):
    return "".join("\\x%02x" % x for x in b)


print("// Written by tests/bdta/gen_msg_datetime_vectors.py (Python's datetime, struct).")
print("// {type, bytes, length, year, month, day, hour, minute, second, nanoseconds, zone}")
for code in (14, 15, 16, 22, 23, 26, 27):
    for f in fields():
        b = pack(code, *f)
        print('{%d, "%s", %d, %d, %d, %d, %d, %d, %d, %d, %d},' %
              ((code, hexs(b), len(b)) + cell(code, *f)))
