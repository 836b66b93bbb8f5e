#!/usr/bin/env python3
"""check_call_docs.py must fail, and name the call, when a call's reference
block is gone: removed outright, turned into a plain comment, or left above
another declaration.

    check_call_docs_test.py <source dir>
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
CHECK = ROOT / "scripts" / "check_call_docs.py"


def block_above(text, name):
    """The span of the /** */ block right above name's declaration."""
    m = re.search(r"/\*\*(?:[^*]|\*(?!/))*\*/\n(?=ZQL_EXPORT [^(]*\b%s\()" % re.escape(name), text)
    assert m, f"no block above {name} in the tree"
    return m.start(), m.end()


def removed(text, name):
    a, b = block_above(text, name)
    return text[:a] + text[b:]


def plain(text, name):
    a, b = block_above(text, name)
    return text[:a] + "/*" + text[a + 3 :]


def moved_up(text, name):
    # The block stays, but a #define now stands between it and the call.
    a, b = block_above(text, name)
    return text[:b] + "#define ZQL_SOMETHING 1\n" + text[b:]


CASES = [
    ("block removed", removed, ["zql_fetch"]),
    ("plain comment", plain, ["zql_commit"]),
    ("define in between", moved_up, ["zql_lob_read2"]),
    ("two calls at once", lambda t, n: removed(removed(t, "zql_exec"), "zql_xa"), ["zql_exec", "zql_xa"]),
]


def run(tree):
    r = subprocess.run([sys.executable, str(CHECK), str(tree)], capture_output=True, text=True)
    return r.returncode, r.stdout


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        tree = pathlib.Path(tmp)
        (tree / "cmake").mkdir()
        shutil.copy(ROOT / "cmake" / "zql.exports", tree / "cmake")
        header = ROOT / "include" / "zql" / "zql.h"
        original = header.read_text()
        shutil.copytree(ROOT / "include", tree / "include")
        rc, out = run(tree)
        if rc != 0:
            print(f"the tree itself fails:\n{out}")
            return 1
        for what, change, names in CASES:
            target = names[0]
            (tree / "include" / "zql" / "zql.h").write_text(change(original, target))
            rc, out = run(tree)
            named = sorted(re.findall(r"^no reference block: (\S+)$", out, re.M))
            if rc != 1 or named != sorted(names):
                print(f"{what}: rc {rc}, named {named}, want 1 and {sorted(names)}\n{out}")
                failures += 1
            else:
                print(f"{what}: fails naming {', '.join(named)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
