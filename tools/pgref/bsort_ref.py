#!/usr/bin/env python3
"""Reference row orders, distinct counts and group ends of batch key sorts.

Generates seeded random key columns (INTEGER, BIGINT, DOUBLE with NaN and
signed zeros, VARCHAR without blanks) with NULLs, and computes with Python's
stable sorted:
  - the rows in ORDER BY v ASC NULLS FIRST, ties in input order;
  - the rows in ORDER BY v DESC NULLS LAST, ties in input order;
  - COUNT(DISTINCT v);
  - the group ends (last positions of runs of equal keys, NULLs one group)
    of the ascending order.
NaN sorts above every number and equals NaN; -0 equals 0 (PostgreSQL's
float8 rule). Strings compare bytewise (COLLATE "C").

When PostgreSQL 15 is installed (Debian's postgresql-15) the same rows are
ordered, counted and grouped by a throwaway cluster started as
tools/pgref/float8_ref.py does (a Unix socket in a private temporary
directory, no TCP listener, stopped by its pid), and the script fails on any
difference from the Python answers. --no-pg skips that check.

Writes tests/bsort/bsort_ref.inc.

Usage: tools/pgref/bsort_ref.py [--no-pg] [output]
"""
import math
import os
import random
import sys

import pgtemp

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "bsort", "bsort_ref.inc")


def datasets():
    rng = random.Random(58)
    sets = []

    def with_nulls(vals, p):
        return [None if rng.random() < p else v for v in vals]

    sets.append(("int32", 7, "int4", with_nulls([rng.randint(-20, 20) for _ in range(150)], 0.15)))
    sets.append(("int32_wide", 7, "int4",
                 with_nulls([rng.choice([-2**31, 2**31 - 1, 0, rng.randint(-2**31, 2**31 - 1)])
                             for _ in range(140)], 0.1)))
    big = [rng.randint(-2**62, 2**62) for _ in range(20)]
    sets.append(("int64", 8, "int8", with_nulls([rng.choice(big) for _ in range(130)], 0.1)))
    pool = [float("nan"), -0.0, 0.0, 1.0, -1.0, float("inf"), float("-inf"), 2.5, -2.5, 1e-310]
    sets.append(("double", 11, "float8",
                 with_nulls([rng.choice(pool) if rng.random() < 0.6 else rng.randint(-50, 50) / 4
                             for _ in range(160)], 0.1)))
    sets.append(("varchar", 2, "text",
                 with_nulls(["".join(rng.choice("abAB") for _ in range(rng.randint(0, 4)))
                             for _ in range(140)], 0.1)))
    return sets


def key(v):
    if isinstance(v, float):
        if math.isnan(v):
            return (1, 0.0)
        return (0, v + 0.0)
    if isinstance(v, str):
        return v.encode()
    return v


def python_answers(vals):
    idx = list(range(len(vals)))
    nulls = [i for i in idx if vals[i] is None]
    values = [i for i in idx if vals[i] is not None]
    asc = nulls + sorted(values, key=lambda i: key(vals[i]))
    desc = sorted(values, key=lambda i: key(vals[i]), reverse=True) + nulls
    distinct = len({key(vals[i]) for i in values})
    ends = []
    for p in range(1, len(asc)):
        a, b = vals[asc[p - 1]], vals[asc[p]]
        same = (a is None and b is None) or (a is not None and b is not None and key(a) == key(b))
        if not same:
            ends.append(p - 1)
    ends.append(len(asc) - 1)
    return asc, desc, distinct, ends


def sql_literal(v, pgtype):
    if v is None:
        return "NULL"
    if pgtype == "text":
        return "'" + v + "'"
    if isinstance(v, float):
        if math.isnan(v):
            return "'NaN'::float8"
        if math.isinf(v):
            return "'Infinity'::float8" if v > 0 else "'-Infinity'::float8"
        return "'" + repr(v) + "'::float8"
    return "(" + str(v) + ")"


def pg_statements(sets):
    out = []
    for name, _, pgtype, vals in sets:
        rows = ", ".join(f"({i}, {sql_literal(v, pgtype)}::{pgtype})" for i, v in enumerate(vals))
        coll = ' COLLATE "C"' if pgtype == "text" else ""
        t = f"(VALUES {rows}) AS t(i, v)"
        out.append(f"SELECT '{name} asc', string_agg(i::text, ',' ORDER BY v{coll} ASC NULLS FIRST, i)"
                   f" FROM {t};")
        out.append(f"SELECT '{name} desc', string_agg(i::text, ',' ORDER BY v{coll} DESC NULLS LAST,"
                   f" i) FROM {t};")
        out.append(f"SELECT '{name} distinct', COUNT(DISTINCT v{coll}) FROM {t};")
        # Group ends: the last position of each GROUP BY group in ascending order.
        out.append(f"SELECT '{name} groups', string_agg(e::text, ',' ORDER BY e) FROM ("
                   f"SELECT SUM(COUNT(*)) OVER (ORDER BY v{coll} ASC NULLS FIRST) - 1 AS e"
                   f" FROM {t} GROUP BY v) g;")
    return "\n".join(out) + "\n"


def pg_answers(sets):
    res = pgtemp.psql_tsv(pg_statements(sets), prefix="bsort_pg_")
    ans = {}
    for line in res.stdout.splitlines():
        what, _, val = line.partition("\t")
        ans[what] = val
    if len(ans) != 4 * len(sets):
        sys.exit("bsort_ref: the server answered " + repr(res.stdout + res.stderr))
    return ans


def c_value(v):
    if v is None:
        return "nullptr"
    if isinstance(v, float):
        if math.isnan(v):
            return '"nan"'
        if math.isinf(v):
            return '"inf"' if v > 0 else '"-inf"'
        return '"' + repr(v) + '"'
    return '"' + str(v) + '"'


def main():
    args = [a for a in sys.argv[1:] if a != "--no-pg"]
    use_pg = "--no-pg" not in sys.argv and os.path.exists(os.path.join(pgtemp.PG_BIN, "postgres"))
    out_path = args[0] if args else OUT
    sets = datasets()
    pg = pg_answers(sets) if use_pg else None
    lines = ["// Generated by tools/pgref/bsort_ref.py (Python sorted, stable"
             + ("; checked against PostgreSQL 15" if pg else "") + "). Do not edit.",
             "// name, type code, values (nullptr: NULL), ASC NULLS FIRST rows, DESC NULLS LAST"
             " rows, distinct count, group ends of the ascending order."]
    lines.append("static const RefSet kRefSets[] = {")
    for name, code, _, vals in sets:
        asc, desc, distinct, ends = python_answers(vals)
        if pg:
            got = (pg[f"{name} asc"], pg[f"{name} desc"], pg[f"{name} distinct"],
                   pg[f"{name} groups"])
            want = (",".join(map(str, asc)), ",".join(map(str, desc)), str(distinct),
                    ",".join(map(str, ends)))
            if got != want:
                sys.exit(f"bsort_ref: PostgreSQL differs on {name}:\n{got}\n{want}")
        lines.append(f'    {{"{name}", {code},')
        lines.append("     {" + ", ".join(c_value(v) for v in vals) + "},")
        lines.append("     {" + ", ".join(map(str, asc)) + "},")
        lines.append("     {" + ", ".join(map(str, desc)) + "},")
        lines.append(f"     {distinct},")
        lines.append("     {" + ", ".join(map(str, ends)) + "}},")
    lines.append("};")
    with open(out_path, "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
