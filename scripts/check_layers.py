#!/usr/bin/env python3
"""Fails when a source folder includes a header of a folder above it.

The order is the "layer" column of the Layout table in docs/architecture.md:
a file may include headers of its own folder and of folders with a lower
layer. A folder inside another one (pub/mbs/ in pub/) is a folder of its own;
a file belongs to the longest folder of the table that holds it. Rows whose
layer is not a number (tests, tools, ...) are not checked.

The sub-folders of zql/src/ stack the same way, in the order of the "layer"
column of the table of the section "## The call interface by concern".
Sub-folders of one layer are siblings and may include each other. The files
at the top of zql/src/ (the handle records) join the sub-records of every
sub-folder: any file may include them and they may include any header,
provided no header they reach includes them back. An upward include that is
listed in scripts/layers_pending.txt is counted but not refused; a listed
include that is gone fails, so the list only shrinks.

--root DIR checks another tree (the tests run it on small fixture trees).
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOC = os.path.join("docs", "architecture.md")
SUB_ROOT = "zql/src"
SUB_SECTION = "## The call interface by concern"
PENDING = os.path.join("scripts", "layers_pending.txt")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_EXT = (".c", ".cpp", ".h")


def table_rows(section):
    """The rows of the first table of a section of the page, as dicts."""
    with open(os.path.join(ROOT, DOC), encoding="utf-8") as f:
        lines = f.read().split("\n")
    try:
        start = lines.index(section)
    except ValueError:
        sys.exit(f"check_layers: {DOC} has no '{section}' section")
    header = None
    rows = []
    for line in lines[start + 1 :]:
        if line.startswith("## "):
            break
        if not line.startswith("|"):
            if header is not None and rows:
                break
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None:
            header = [c.lower() for c in cells]
            continue
        if set("".join(cells)) <= set("-: "):
            continue  # the separator row
        rows.append(dict(zip(header, cells)))
    return rows


def read_sub_layers():
    """{sub-folder: layer} of zql/src/ from the table of its section."""
    layers = {}
    for row in table_rows(SUB_SECTION):
        if "layer" not in row or "folder" not in row:
            sys.exit(f"check_layers: the table of '{SUB_SECTION}' needs 'folder' and 'layer' columns")
        if not row["layer"].isdigit():
            sys.exit(f"check_layers: folder {row['folder']} of '{SUB_SECTION}' has no layer")
        layers[SUB_ROOT + "/" + row["folder"].strip("`").rstrip("/")] = int(row["layer"])
    return layers


def read_layers():
    """{folder: layer} from the Layout table, folders without the final '/'."""
    layers = {}
    for row in table_rows("## Layout"):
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


def read_pending():
    """{(file, included path)} of the upward includes still to be moved."""
    pending = set()
    path = os.path.join(ROOT, PENDING)
    if not os.path.isfile(path):
        return pending
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) != 3 or parts[1] != "->":
                sys.exit(f"check_layers: {PENDING}:{n}: expected '<file> -> <included file>'")
            pending.add((parts[0], parts[2]))
    return pending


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


def includes_of(src):
    """[(line number, kind, name, repository path or None)] of a file."""
    out = []
    with open(os.path.join(ROOT, src), encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            m = INCLUDE_RE.match(line)
            if m:
                out.append((n, m.group(1), m.group(2), resolve(src, m.group(1), m.group(2))))
    return out


def spelled(kind, name):
    return f"{kind}{name}{'>' if kind == '<' else kind}"


def check_folders(layers, files, offences):
    checked = 0
    for src in files:
        if not src.endswith(SOURCE_EXT):
            continue
        own = folder_of(src, layers)
        if own is None:
            continue
        checked += 1
        for n, kind, name, target in includes_of(src):
            other = folder_of(target, layers) if target else None
            if other is not None and layers[other] > layers[own]:
                offences.append(
                    f"{src}:{n}: #include {spelled(kind, name)}"
                    f"  ({own}/ is layer {layers[own]}, {other}/ is layer {layers[other]})"
                )
    return checked


def check_sub_folders(files, offences):
    """Upward includes between zql/src/'s sub-folders, and the cycle rule of
    its top files. Returns (files checked, pending includes still there)."""
    layers = read_sub_layers()
    pending = read_pending()
    seen_pending = set()
    inside = [f for f in files if f.startswith(SUB_ROOT + "/") and f.endswith(SOURCE_EXT)]
    top = {f for f in inside if "/" not in f[len(SUB_ROOT) + 1 :]}
    headers = {}
    checked = 0
    for src in inside:
        incs = includes_of(src)
        headers[src] = [t for _, _, _, t in incs if t and t.startswith(SUB_ROOT + "/")]
        if src in top:
            continue
        own = folder_of(src, layers)
        if own is None:
            offences.append(f"{src}: zql/src/{src[len(SUB_ROOT) + 1 :].split('/')[0]}/ has no layer in {DOC}")
            continue
        checked += 1
        for n, kind, name, target in incs:
            other = folder_of(target, layers) if target else None
            if other is None or layers[other] <= layers[own]:
                continue
            if (src, target) in pending:
                seen_pending.add((src, target))
                continue
            offences.append(
                f"{src}:{n}: #include {spelled(kind, name)}"
                f"  ({own}/ is layer {layers[own]}, {other}/ is layer {layers[other]})"
            )
    for src, target in sorted(pending - seen_pending):
        offences.append(f"{PENDING}: '{src} -> {target}' is no upward include any more: remove it")
    # A top file may include any header, but none that leads back to it.
    for t in sorted(top):
        stack = [(h, [t, h]) for h in headers.get(t, [])]
        done = set()
        while stack:
            h, path = stack.pop()
            if h == t:
                offences.append(f"{t}: included back through " + " -> ".join(path[1:]))
                break
            if h in done:
                continue
            done.add(h)
            stack += [(n, path + [n]) for n in headers.get(h, [])]
    return checked, len(seen_pending)


def main():
    global ROOT
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--root":
        ROOT = os.path.abspath(args[1])
    elif args:
        sys.exit("usage: check_layers.py [--root DIR]")
    layers = read_layers()
    files = subprocess.run(
        ["git", "ls-files", "-z", "--", *layers], cwd=ROOT, check=True, capture_output=True, text=True
    ).stdout.split("\0")
    offences = []
    checked = check_folders(layers, files, offences)
    sub_checked, n_pending = 0, 0
    if SUB_ROOT in layers:
        sub_checked, n_pending = check_sub_folders(files, offences)
    if offences:
        print(f"check_layers: {len(offences)} include(s) of a higher folder (order: {DOC}):")
        for o in offences:
            print("  " + o)
        return 1
    order = " < ".join(f for f, _ in sorted(layers.items(), key=lambda kv: kv[1]))
    print(f"check_layers: {checked} files, no include of a higher folder ({order})")
    if SUB_ROOT in layers:
        subs = {}
        for f, n in read_sub_layers().items():
            subs.setdefault(n, []).append(f[len(SUB_ROOT) + 1 :])
        sub_order = " < ".join("/".join(sorted(v)) for _, v in sorted(subs.items()))
        print(
            f"check_layers: {SUB_ROOT}/: {sub_checked} files, no include of a higher sub-folder"
            f" but {n_pending} listed in {PENDING} ({sub_order})"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
