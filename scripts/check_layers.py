#!/usr/bin/env python3
"""Fails when a source file includes upward across the layers, or two packages include each other.

Layers, lowest first: base, lib, tools, config, internal and docs, api, cmd, and the entry files
at the root. A file may include its own layer and the ones below it. The dependency container
(internal/di) is the composition root and may reach up to api. Within a layer, packages (folders)
may include each other only one way: a cycle between folders fails too. The files directly in
tools/ are unrelated pieces of the shared library (the configuration loader record, GetFromDI, the
back-off), so each of them counts as a package of its own, named by its file stem.

Usage: check_layers.py [ROOT]   (ROOT defaults to the repository this script sits in)
"""

import pathlib
import re
import sys

LAYERS = {"base": 0, "lib": 1, "tools": 2, "config": 3, "internal": 4, "docs": 4, "api": 5,
          "cmd": 6, ".": 7}
# Folders that may include any layer: they sit on top of everything.
UNCHECKED = ("tests", "bench", "fuzz", "build", "node_modules")
# package prefix -> the highest layer it may include
EXCEPTIONS = {"internal/di": LAYERS["api"]}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


# Layer folders whose own files are separate pieces rather than one package.
LOOSE_FOLDERS = ("tools",)


def package_of(path):
    parent = path.parent.as_posix()
    if parent in LOOSE_FOLDERS:
        return f"{parent}/{path.stem.removesuffix('_test')}"
    return "." if parent in ("", ".") else parent


def layer_of(package):
    return LAYERS.get(package.split("/")[0])


def allowed_layer(package):
    for prefix, layer in EXCEPTIONS.items():
        if package == prefix or package.startswith(prefix + "/"):
            return layer
    return layer_of(package)


def source_files(root):
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root)
        if relative.parts[0].startswith(".") or relative.parts[0] in UNCHECKED:
            continue
        if path.suffix in (".h", ".cpp") and path.is_file():
            yield relative


def find_cycles(edges):
    """Strongly connected components with more than one package (Tarjan)."""
    index, low, stack, on_stack, cycles = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                cycles.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return cycles


def check(root):
    problems = []
    edges = {}
    for relative in source_files(root):
        package = package_of(relative)
        own = layer_of(package)
        if own is None:
            problems.append(f"{relative}: folder {package.split('/')[0]!r} has no layer")
            continue
        text = (root / relative).read_text(errors="replace")
        for included in INCLUDE.findall(text):
            target = package_of(pathlib.PurePosixPath(included))
            if not (root / included).exists():
                continue  # a generated or system header
            target_layer = layer_of(target)
            if target_layer is None:
                problems.append(f"{relative}: includes {included}, which sits in no layer")
            elif target_layer > allowed_layer(package):
                problems.append(f"{relative}: includes {included} from a higher layer")
            if target != package:
                edges.setdefault(package, set()).add(target)
    for cycle in find_cycles(edges):
        problems.append("packages include each other: " + " <-> ".join(cycle))
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1])
    problems = check(root.resolve())
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) break the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
