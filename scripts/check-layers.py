#!/usr/bin/env python3
"""Fails when a folder of src/ or tools/ reaches a folder above it.

Layers, lowest first: host (host.h, files, screen), host/codec, host/linux and
host/sim (neither sees the other), core, term, bbs, sysop, chat, page, app,
and the programs (src/main.cpp, tools/*), which may include anything.

Two checks:
  check-layers.py            every include, "..." and <...> alike, must point
                             below (or into) the including file's layer
  check-layers.py --libs LAYER=LIBRARY...
                             the layers' static libraries: none may use a
                             function or object that only a layer above it
                             defines (a declaration written by hand instead of
                             an include); ctest runs it on the built libraries
"""
import pathlib
import re
import subprocess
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


def below_or_same(theirs, mine):
    return RANK[theirs] < RANK[mine] or theirs == mine


def check_includes(root):
    # Both forms: a folder of ours reached as <term/output.h> is still an include.
    include = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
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
    return bad, len(files) + len(tools)


def symbols(lib):
    """(strong definitions, any definitions, undefined) of a static library."""
    out = subprocess.run(["nm", "--no-sort", lib], check=True, capture_output=True, text=True).stdout
    strong, defined, undefined = set(), set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == "U":
            undefined.add(fields[1])
        elif len(fields) == 3:
            kind, name = fields[1], fields[2]
            defined.add(name)
            # Weak and unique symbols (inline functions, templates) may be
            # emitted by any layer that uses them; only a strong one says
            # where a function really lives.
            if kind in "TDBR":
                strong.add(name)
    return strong, defined, undefined


def check_libraries(pairs):
    libs = {}
    for pair in pairs:
        layer, _, lib = pair.partition("=")
        if layer not in RANK or not lib:
            return [f"not LAYER=LIBRARY with a known layer: {pair}"]
        libs[layer] = lib
    syms = {layer: symbols(lib) for layer, lib in libs.items()}
    bad = []
    for layer, (_, defined, undefined) in syms.items():
        for other, (strong, _, _) in syms.items():
            # Side by side (host/linux and host/sim) counts as above too.
            if below_or_same(other, layer):
                continue
            for name in sorted((undefined & strong) - defined):
                pretty = subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip()
                bad.append(f"{libs[layer]}: uses {pretty}, which only {other} (not below {layer}) defines")
    return bad


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    if len(sys.argv) >= 3 and sys.argv[1] == "--libs":
        bad = check_libraries(sys.argv[2:])
        what = "symbol(s) reach"
        ok = "no layer's library uses a symbol of a layer above it"
    elif len(sys.argv) == 1:
        bad, count = check_includes(root)
        what = "include(s) run"
        ok = f"layer order holds for {count} files"
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for b in bad:
        print(b)
    if bad:
        print(f"{len(bad)} {what} against the layer order", file=sys.stderr)
        return 1
    print(ok)
    return 0


if __name__ == "__main__":
    sys.exit(main())
