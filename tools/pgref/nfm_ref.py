#!/usr/bin/env python3
"""Reference vectors of number format models from PostgreSQL 15.

Starts a throwaway PostgreSQL 15 cluster (Debian's postgresql-15, installed
with apt-get when it is missing) in a temporary directory: initdb as a
non-root user (runuser when this runs as root), a Unix socket in that
directory and no TCP listener, trust authentication inside a directory only
its owner can enter. Every case runs as its own statement through psql;
the server is stopped by its postmaster's pid.

Writes tests/calc_nfm/pg_vectors.txt: one line a case,
    kind<TAB>input<TAB>format<TAB>result
kind to_char (input a numeric literal) or to_number (input a text); result
is the text between brackets, or ERR when the server refused the case.
Python's decimal rounds the values of the rounding cases once more, as a
second opinion on half-away-from-zero, and the script stops when the two
disagree on a digit.

Usage: tools/pgref/nfm_ref.py [output]
"""
import decimal
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PG_BIN = "/usr/lib/postgresql/15/bin"
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "calc_nfm", "pg_vectors.txt")

TO_CHAR = [
    ("1234.5", "9,999.99"), ("123.4", "9,999.99"), ("-0.5", "9.99"), ("0", "99.99"),
    ("0", "FM99.99"), ("-0.04", "9.9"), ("0.96", "9.9"), ("9.96", "9.9"), ("12345", "999"),
    ("12345", "$9,999.99"), ("5", "FM0999"), ("5", "0999"), ("-5", "9S"), ("5", "9S"),
    ("-5", "S9"), ("5", "S9"), ("-5", "9PR"), ("5", "9PR"), ("-5", "9MI"), ("5", "9MI"),
    ("0", "B9.99"), ("1.5", "B9.99"), ("123456", "9.99EEEE"), ("0.000123456", "9.99EEEE"),
    ("9.999", "9.99EEEE"), ("0", "9.99EEEE"), ("-123456", "9.99EEEE"), ("123456", "9EEEE"),
    ("-1.5", "TM9"), ("1.5", "TM9"), ("1234.5", "TME"), ("1", "RN"), ("1", "FMrn"),
    ("3888", "RN"), ("1994", "FMRN"), ("0", "RN"), ("4000", "RN"), ("1", "FM9.90"),
    ("1", "FM9.99"), ("1.234", "9V99"), ("5", "$99"), ("-5", "$99"), ("1234.5", "99G999D9"),
    ("-1234", "FM9,999"), ("0", "9,999"), ("0", "0,000"), ("0.5", "0.9"), ("2.5", "9"),
    ("-2.5", "9"), ("0.125", "9.99"), ("1234567.891", "9,999,999.99"),
    ("-1234567.891", "9,999,999.99"), ("255", "XX"), ("1", "9.9.9"),
]
TO_NUMBER = [
    ("1,234.5", "9,999.99"), ("12,34.5", "9,999.99"), ("1234", "9,999"), ("-5", "9"),
    ("+5", "9"), ("5-", "9"), ("5-", "9MI"), ("5+", "9MI"), ("5-", "9S"), ("<5>", "9PR"),
    ("5", "09"), ("05", "09"), ("$12", "$99"), ("12", "$99"), ("1.5E3", "9.9EEEE"),
    ("1.5", "9.9EEEE"), ("123", "99"), ("1.234", "9.99"), ("  12", "99"), ("12 ", "99"),
    ("", "99"), ("1a", "99"), ("1", "RN"), ("1", "TM9"), ("1", "9V99"), ("ff", "XX"),
]
# Cases whose digits python's decimal recomputes: (value, places).
ROUNDING = [("0.96", 1), ("9.96", 1), ("-0.04", 1), ("2.5", 0), ("-2.5", 0), ("0.125", 2),
            ("1234567.891", 2), ("9.999", 2)]


def q(s):
    return "'" + s.replace("'", "''") + "'"


def statements():
    out = []
    for i, (v, f) in enumerate(TO_CHAR):
        out.append(f"SELECT 'c{i}', '[' || to_char({v}::numeric, {q(f)}) || ']';")
    for i, (t, f) in enumerate(TO_NUMBER):
        out.append(f"SELECT 'n{i}', '[' || to_number({q(t)}, {q(f)})::text || ']';")
    return "\n".join(out) + "\n"


def check_rounding():
    ctx = decimal.Context(prec=40, rounding=decimal.ROUND_HALF_UP)
    for v, places in ROUNDING:
        d = decimal.Decimal(v)
        r = d.quantize(decimal.Decimal(1).scaleb(-places), context=ctx)
        # half away from zero: the magnitude rounds half up
        m = abs(d).quantize(decimal.Decimal(1).scaleb(-places), context=ctx)
        if abs(r) != m:
            sys.exit(f"decimal disagrees on {v}")


def ensure_pg():
    if os.path.exists(os.path.join(PG_BIN, "postgres")):
        return
    subprocess.run(["apt-get", "install", "-y", "postgresql-15"], check=True)


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else OUT
    check_rounding()
    ensure_pg()
    root = os.geteuid() == 0
    user = pwd.getpwnam("postgres") if root else None
    tmp = tempfile.mkdtemp(prefix="nfm_pg_")
    os.chmod(tmp, 0o700)
    if user:
        os.chown(tmp, user.pw_uid, user.pw_gid)
    prefix = ["/usr/sbin/runuser", "-u", user.pw_name, "--"] if user else []
    data = os.path.join(tmp, "data")
    log = open(os.path.join(tmp, "log"), "w")
    pid = None
    try:
        subprocess.run(prefix + [f"{PG_BIN}/initdb", "-D", data, "-A", "trust", "-U", "postgres",
                                 "-E", "UTF8", "--locale=C", "--no-sync"],
                       check=True, stdout=log, stderr=log)
        srv = subprocess.Popen(prefix + [f"{PG_BIN}/postgres", "-D", data, "-k", tmp, "-c",
                                         "listen_addresses=", "-c", "fsync=off", "-p", "5432"],
                               stdout=log, stderr=log)
        pid = srv.pid
        sock = os.path.join(tmp, ".s.PGSQL.5432")
        for _ in range(200):
            if os.path.exists(sock):
                break
            time.sleep(0.05)
        time.sleep(0.2)
        res = subprocess.run(prefix + [f"{PG_BIN}/psql", "-h", tmp, "-U", "postgres", "-d",
                                       "postgres", "-At", "-F", "\t", "-X", "-q"],
                             input=statements(), capture_output=True, text=True)
        got = {}
        for line in res.stdout.splitlines():
            key, _, val = line.partition("\t")
            got[key] = val[1:-1]
        lines = ["# Generated by tools/pgref/nfm_ref.py from PostgreSQL 15: kind, input, format,"
                 " result (ERR: refused)"]
        for i, (v, f) in enumerate(TO_CHAR):
            lines.append(f"to_char\t{v}\t{f}\t{got.get(f'c{i}', 'ERR')}")
        for i, (t, f) in enumerate(TO_NUMBER):
            lines.append(f"to_number\t{t}\t{f}\t{got.get(f'n{i}', 'ERR')}")
        with open(out_path, "w") as fh:
            fh.write("\n".join(lines) + "\n")
    finally:
        if pid:
            os.kill(pid, signal.SIGTERM)
            try:
                srv.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(pid, signal.SIGKILL)
                srv.wait()
        log.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
