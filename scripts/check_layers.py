#!/usr/bin/env python3
"""Fails when a source folder includes a header of a folder above it.

The order is the "layer" column of the Layout table in docs/architecture.md:
a file may include headers of its own folder and of folders with a lower
layer. A folder inside another one (pub/mbs/ in pub/) is a folder of its own;
a file belongs to the longest folder of the table that holds it. Rows whose
layer is not a number (tests, tools, ...) are not checked.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOC = os.path.join("docs", "architecture.md")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_EXT = (".c", ".cpp", ".h")


def read_layers():
    """{folder: layer} from the Layout table, folders without the final '/'."""
    with open(os.path.join(ROOT, DOC), encoding="utf-8") as f:
        lines = f.read().split("\n")
    try:
        start = lines.index("## Layout")
    except ValueError:
        sys.exit(f"check_layers: {DOC} has no '## Layout' section")
    header = None
    layers = {}
    for line in lines[start + 1 :]:
        if line.startswith("## "):
            break
        if not line.startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None:
            header = [c.lower() for c in cells]
            continue
        if set("".join(cells)) <= set("-: "):
            continue  # the separator row
        row = dict(zip(header, cells))
        if "layer" not in row or "folder" not in row:
            sys.exit(f"check_layers: the Layout table of {DOC} needs 'folder' and 'layer' columns")
        if not row["layer"].isdigit():
            continue
        folder = row["folder"].strip("`").rstrip("/")
        layer = int(row["layer"])
        if layer in layers.values():
            sys.exit(f"check_layers: two folders of {DOC} have layer {layer}")
        layers[folder] = layer
    if not layers:
        sys.exit(f"check_layers: no layers found in the Layout table of {DOC}")
    return layers


def folder_of(path, layers):
    best = None
    for folder in layers:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def resolve(src, kind, name):
    """Repository path of an included file, or None when it is not ours."""
    here = os.path.dirname(src)
    candidates = [os.path.join(here, name)] if kind == '"' else []
    candidates += [name, os.path.join("include", name)]
    for c in candidates:
        c = os.path.normpath(c)
        if not c.startswith("..") and os.path.isfile(os.path.join(ROOT, c)):
            return c
    return None


def main():
    layers = read_layers()
    files = subprocess.run(
        ["git", "ls-files", "-z", "--", *layers], cwd=ROOT, check=True, capture_output=True, text=True
    ).stdout.split("\0")
    offences = []
    checked = 0
    for src in files:
        if not src.endswith(SOURCE_EXT):
            continue
        own = folder_of(src, layers)
        if own is None:
            continue
        checked += 1
        with open(os.path.join(ROOT, src), encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                m = INCLUDE_RE.match(line)
                if not m:
                    continue
                target = resolve(src, m.group(1), m.group(2))
                other = folder_of(target, layers) if target else None
                if other is not None and layers[other] > layers[own]:
                    offences.append(
                        f"{src}:{n}: #include {m.group(1)}{m.group(2)}"
                        f"{'>' if m.group(1) == '<' else m.group(1)}"
                        f"  ({own}/ is layer {layers[own]}, {other}/ is layer {layers[other]})"
                    )
    if offences:
        print(f"check_layers: {len(offences)} include(s) of a higher folder (order: {DOC}):")
        for o in offences:
            print("  " + o)
        return 1
    order = " < ".join(f for f, _ in sorted(layers.items(), key=lambda kv: kv[1]))
    print(f"check_layers: {checked} files, no include of a higher folder ({order})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
