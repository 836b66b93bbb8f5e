#!/usr/bin/env python3
"""Checks the parameter catalogue cfg_dll/kxini.tsv on its own: the counts by
kind, class, type and write flag, the text and double numbers, the key rows,
the shared fields, and that the generated files are those the generator
writes from it now.

Usage: check_catalogue.py <source dir>
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
from collections import Counter

ROOT = sys.argv[1]
TSV = os.path.join(ROOT, "cfg_dll", "kxini.tsv")

CLASS_ROWS = [11, 2, 75, 19, 192, 6, 26, 9, 7, 242, 3, 34, 19, 64, 59, 85, 1, 4, 10, 15, 9, 29,
              22, 7, 2, 4, 11, 47, 59, 7, 3]
TEXT = ({0, 1} | set(range(3, 11)) | {90, 295, 342, 343, 396, 397, 398, 417, 485, 487, 502, 506,
                                      515} | set(range(530, 535)) |
        {550, 551, 557, 559, 566, 567, 568, 570} | set(range(626, 631)) |
        {667, 683, 685, 689, 712, 743, 744, 769, 784, 804, 811, 839, 853, 877, 927, 953, 970,
         1000, 1053, 1054, 1057})
DOUBLE = {194, 236, 237, 245, 246, 247, 273, 363, 445, 681, 691, 974}
LISTS = {"RS_CACHE_TABLES", "LOAD_TABLE", "LOAD_HTABLE", "CLT_CACHE_TABLES", "DB_FILE_NAME_CONVERT"}
SECRET = {"GLOBAL_SVR_KEY", "GLOBAL_DB_KEY", "DB_BLOCK_ENC_KEY", "RLOG_ENC_KEY", "GLOBAL_HMAC_KEY",
          "KXSTUB_KEY", "GLOBAL_SVR_KEY_LEN", "GLOBAL_DB_KEY_LEN", "DB_BLOCK_ENC_KEY_LEN",
          "RLOG_ENC_KEY_LEN", "GLOBAL_HMAC_KEY_LEN"}
SHARED = {"MAL_INI": "MAIL_INI", "HA_INST_CHECK_IP": "HA_OTHER_INST_IP",
          "MONITOR_SYNC_EVENT": "MONITOR_TIME"}
OTHER_OFFSET = {"AUDIT_KEEP_DAYS", "DCR_ONE_NODE"}
# Rows whose bounds and defaults the catalogue states: (min, max, default).
TELLING = {"CTL_BAK_NUM": (1, 100, "10"), "PORT_NUM": (1024, 65534, "5236"),
           "DPC_MODE": (0, 4, "0"), "RESULT_SET_LIMIT": (100, 65000, "10000"),
           "CLOB_MAX_IFUN_LEN": (32767, 104857600, "20971520"),
           "ARCH_SPACE_FREE_THRESHOLD": (1024, 2147483647, "0"),
           "SEL_RATE_EQU": (0, 1, "0"), "GLOBAL_PAGE_SIZE": (0, 4294967294, "8192")}

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


rows = []
with open(TSV, encoding="utf-8") as f:
    for line in f:
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        c = line.split("\t")
        check(len(c) == 15, f"15 columns: {line}")
        rows.append(dict(num=int(c[0]), name=c[1], cls=int(c[2]), kind=int(c[3]), type=c[4],
                         width=c[5], min=int(c[6]), max=int(c[7]), default=c[8],
                         write=int(c[9]), sync=int(c[10]), vis=int(c[11]), secret=int(c[12]),
                         offset=c[13], format=c[14]))
by_name = {r["name"]: r for r in rows}

check([r["num"] for r in rows] == list(range(1083)), "rows numbered 0 to 1,082")
check(Counter(r["kind"] for r in rows) == {0: 94, 1: 317, 2: 370, 4: 302}, "kinds 94/317/370/302")
check(Counter(r["write"] for r in rows) == {0: 196, 1: 788, 2: 99}, "write flags 196/788/99")
cls = Counter(r["cls"] for r in rows)
check([cls[i] for i in range(31)] == CLASS_ROWS, f"rows by class: {[cls[i] for i in range(31)]}")
check({r["num"] for r in rows if r["type"] in ("str", "list")} == TEXT, "the 62 text numbers")
check(len(TEXT) == 62 and len(DOUBLE) == 12, "62 texts, 12 doubles")
check({r["num"] for r in rows if r["type"] == "dbl"} == DOUBLE, "the 12 double numbers")
check({r["name"] for r in rows if r["type"] == "list"} == LISTS, "the five long lists")
check(set(r["sync"] for r in rows) <= {0, 1, 4, 7}, "sync flags 0, 1, 4 or 7")
check(set(r["vis"] for r in rows) == {0, 1, 2}, "visibility 0, 1, 2")
check(len({r["name"].upper() for r in rows}) == 1083, "names unique ignoring case")
check({r["name"] for r in rows if r["secret"]} == SECRET, "the key rows are the secret ones")
for r in rows:
    if r["secret"]:
        check(r["format"] == "-", f"{r['name']}: a key row has no line in the file")
    if r["width"].startswith("="):
        owner = rows[int(r["width"][1:])]
        check(SHARED.get(r["name"]) == owner["name"], f"{r['name']} shares {owner['name']}")
    check((r["offset"] != "-") == (r["name"] in OTHER_OFFSET), f"{r['name']}: offset column")
    if r["type"] == "str" and not r["width"].startswith("="):
        check(int(r["width"]) > 0, f"{r['name']}: a text has a width")
check({r["name"] for r in rows if r["width"].startswith("=")} == set(SHARED), "three shared rows")
check(by_name["HA_OTHER_INST_IP"]["width"] == "325", "HA_OTHER_INST_IP is 325 bytes")
check(by_name["EXCLUDE_RESERVED_WORDS"]["width"] == "32768", "EXCLUDE_RESERVED_WORDS 32,768")
check(by_name["NLS_NUMERIC_CHARACTERS"]["width"] == "3", "NLS_NUMERIC_CHARACTERS 3")
for name, (lo, hi, de) in TELLING.items():
    r = by_name[name]
    check((r["min"], r["max"], r["default"]) == (lo, hi, de), f"{name}: bounds and default")
check(all(by_name[n]["cls"] == 28 for n in ("DPC_MODE", "DPC_TENANCY")), "DPC rows: mem only")
first = {}
for r in rows:
    if r["format"] != "-" and r["cls"] not in first:
        first[r["cls"]] = r
for c, r in first.items():
    check(r["format"].startswith("#"), f"class {c}: its first row carries the heading")

# The generated files are current.
with tempfile.TemporaryDirectory() as tmp:
    os.makedirs(os.path.join(tmp, "cfg_dll"))
    shutil.copy(TSV, os.path.join(tmp, "cfg_dll"))
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "kxinigen", "kxinigen.py"), tmp],
                   check=True)
    for name in ("kxini_gen.h", "kxini_gen.cpp"):
        check(filecmp.cmp(os.path.join(tmp, "cfg_dll", name), os.path.join(ROOT, "cfg_dll", name),
                          shallow=False), f"cfg_dll/{name} is what kxinigen.py writes now")

for f in failures:
    print("check_catalogue:", f)
print(f"check_catalogue: {len(rows)} rows, {len(failures)} failures")
sys.exit(1 if failures else 0)
