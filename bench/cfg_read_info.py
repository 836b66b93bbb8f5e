#!/usr/bin/env python3
"""Times Python's configparser reading the kx.ini of bench_cfg_read_info
(ZQL_BENCH_KEEP_INI=<path> keeps it): median and range of 9 reads, in us.

    cfg_read_info.py <path>
"""
import configparser
import statistics
import sys
import time


def main():
    text = "[kx]\n" + open(sys.argv[1], encoding="utf-8").read()  # no sections in kx.ini
    times = []
    for _ in range(9):
        t0 = time.perf_counter()
        p = configparser.ConfigParser(interpolation=None, inline_comment_prefixes=("#",),
                                      strict=False)
        p.read_string(text)
        times.append((time.perf_counter() - t0) * 1e6)
    print(f"configparser: median {statistics.median(times):.0f} us, "
          f"range {min(times):.0f}-{max(times):.0f} us, {len(p['kx'])} keys")


if __name__ == "__main__":
    main()
