#!/usr/bin/env python3
"""Fails when a folder of src/ or tools/ includes a folder above it.

Layers, lowest first: host (host.h, files, screen), host/codec, host/linux and
host/sim (neither sees the other), core, term, bbs, sysop, chat, page, app,
and the programs (src/main.cpp, tools/*), which may include anything.
"""
import pathlib
import re
import sys

ORDER = ["host", "host/codec", "host/linux|host/sim", "core", "term", "bbs", "sysop", "chat", "page", "app"]
RANK = {}
for i, names in enumerate(ORDER):
    for n in names.split("|"):
        RANK[n] = i
PROGRAM = len(ORDER)


def layer_of(rel):
    """The layer of a path relative to src/ (a file or an include)."""
    parts = pathlib.PurePosixPath(rel).parts
    if len(parts) < 2:
        return None
    if parts[0] == "host" and len(parts) > 2 and parts[1] in ("codec", "linux", "sim"):
        return "host/" + parts[1]
    return parts[0] if parts[0] in RANK else None


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    bad = []
    files = list((root / "src").rglob("*.cpp")) + list((root / "src").rglob("*.h"))
    tools = list((root / "tools").rglob("*.cpp")) + list((root / "tools").rglob("*.h"))
    for f in files + tools:
        rel = f.relative_to(root / "src").as_posix() if f in files else None
        mine = layer_of(rel) if rel else None
        my_rank = RANK[mine] if mine else PROGRAM
        for inc in include.findall(f.read_text(encoding="latin-1")):
            theirs = layer_of(inc)
            if theirs is None:
                continue
            if RANK[theirs] > my_rank or (RANK[theirs] == my_rank and mine != theirs):
                bad.append(f"{f.relative_to(root)}: includes {inc} ({theirs} is not below {mine or 'a program'})")
            if mine is None and f in tools and theirs == "host/sim":
                bad.append(f"{f.relative_to(root)}: a program includes the simulated host ({inc})")
    for b in bad:
        print(b)
    if bad:
        print(f"{len(bad)} include(s) run against the layer order", file=sys.stderr)
        return 1
    print("layer order holds for", len(files) + len(tools), "files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
