#!/usr/bin/env python3
"""Fails when an exported call declared in include/zql/*.h has no reference
block of its own: a /** ... */ comment ending right above its declaration
(blank lines and other declarations in between do not count).

    check_call_docs.py [source dir]

Prints the calls without a block, one a line, and exits 1 when there are any.
"""
import pathlib
import re
import sys


def exported_names(path):
    names = []
    for line in path.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            names.append(line)
    return names


DECL = re.compile(r"\bZQL_EXPORT\b[^;(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\(")


def documented_calls(header):
    """(declared, documented) names of one header."""
    text = header.read_text()
    declared, documented = set(), set()
    for m in DECL.finditer(text):
        name = m.group(1)
        declared.add(name)
        before = text[: m.start()].rstrip()
        if not before.endswith("*/"):
            continue
        start = before.rfind("/*")
        if start >= 0 and before.startswith("/**", start) and not before.startswith("/***", start):
            documented.add(name)
    return declared, documented


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    exports = set(exported_names(root / "cmake" / "zql.exports"))
    declared, documented = set(), set()
    for header in sorted((root / "include" / "zql").glob("*.h")):
        d, doc = documented_calls(header)
        declared |= d
        documented |= doc
    missing = sorted((exports & declared) - documented)
    for name in missing:
        print(f"no reference block: {name}")
    if missing:
        print(f"{len(missing)} exported calls lack a /** */ block above their declaration")
        return 1
    print(f"{len(exports & declared)} exported calls documented")
    return 0


if __name__ == "__main__":
    sys.exit(main())
