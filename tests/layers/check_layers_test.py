#!/usr/bin/env python3
"""scripts/check_layers.py on small trees: the order of zql/src/'s
sub-folders, the list of pending includes and the handle records' rule."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")

DOC = """# Architecture

## Layout

| layer | folder | what it holds |
|---|---|---|
| 1 | `base/` | leaves |
| 2 | `zql/src/` | the call interface |

## The call interface by concern

| layer | folder | what it holds |
|---|---|---|
| 0 | `core/` | handles |
| 0 | `types/` | types |
| 1 | `net/` | the wire |
| 2 | `stmt/` | statements |
"""

# A tree that keeps the order: down, sideways between siblings, into the
# handle records, and the records including sub-records that stay apart.
BASE = {
    "base/b.h": "",
    "zql/src/zql_handles.h": '#include "zql/src/core/rec.h"\n#include "zql/src/net/rec.h"\n',
    "zql/src/core/rec.h": '#include "base/b.h"\n',
    "zql/src/core/c.cpp": '#include "zql/src/types/t.h"\n#include "zql/src/zql_handles.h"\n',
    "zql/src/types/t.h": '#include "zql/src/core/rec.h"\n',
    "zql/src/net/rec.h": "",
    "zql/src/net/n.cpp": '#include "zql/src/core/rec.h"\n',
    "zql/src/stmt/s.cpp": '#include "zql/src/net/rec.h"\n#include "zql/src/zql_handles.h"\n',
}


def run(extra, pending=None):
    root = tempfile.mkdtemp(prefix="layers.")
    try:
        files = dict(BASE)
        files.update(extra)
        files["docs/architecture.md"] = DOC
        if pending is not None:
            files["scripts/layers_pending.txt"] = pending
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "-A"], check=True)
        p = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        return p.returncode, p.stdout + p.stderr
    finally:
        shutil.rmtree(root)


class SubFolderOrder(unittest.TestCase):
    def test_cases(self):
        up = {"zql/src/net/n.cpp": '#include "zql/src/core/rec.h"\n\n#include "zql/src/stmt/s.h"\n',
              "zql/src/stmt/s.h": ""}
        cases = [
            # (what, files, pending list, exit code, text the output holds)
            ("the order kept", {}, None, 0, "no include of a higher sub-folder but 0 listed"),
            ("an upward include", up, None, 1,
             "zql/src/net/n.cpp:3: #include \"zql/src/stmt/s.h\"  (zql/src/net/ is layer 1, "
             "zql/src/stmt/ is layer 2)"),
            ("an upward include listed as pending", up, "zql/src/net/n.cpp -> zql/src/stmt/s.h\n", 0,
             "but 1 listed"),
            ("a pending line that is gone", {}, "# moved\nzql/src/net/n.cpp -> zql/src/stmt/s.h\n", 1,
             "'zql/src/net/n.cpp -> zql/src/stmt/s.h' is no upward include any more"),
            ("a sub-folder without a layer", {"zql/src/rs/r.cpp": ""}, None, 1,
             "zql/src/rs/ has no layer"),
            ("a sub-record that includes the handle records back",
             {"zql/src/net/rec.h": '#include "zql/src/types/t.h"\n',
              "zql/src/types/t.h": '#include "zql/src/zql_handles.h"\n'}, None, 1,
             "zql/src/zql_handles.h: included back through zql/src/net/rec.h -> zql/src/types/t.h "
             "-> zql/src/zql_handles.h"),
            ("a runtime folder including the call interface",
             {"base/b.h": '#include "zql/src/core/rec.h"\n'}, None, 1, "(base/ is layer 1, zql/src/ is layer 2)"),
        ]
        for what, files, pending, code, text in cases:
            with self.subTest(what):
                rc, out = run(files, pending)
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main()
