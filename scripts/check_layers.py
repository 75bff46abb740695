#!/usr/bin/env python3
"""Fails when a source file includes upward across the layers, or two packages include each other.

Layers, lowest first: base, lib, tools, config, internal and docs, api, cmd, and the entry files
at the root (main.cpp). A file may include its own layer and the ones below it. The dependency container
(internal/di) is the composition root and may reach up to api. Within a layer, packages (folders)
may include each other only one way: a cycle between folders fails too. The files directly in a
layer's folder (tools/backoff.h) are one package, like any other folder's. A package's test
doubles sit in its testing/ folder and count as part of it; only tests (*_test.cpp) and other
test doubles may include them.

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

# The folder of a package's test doubles, beside the code they stand in for.
TESTING = "testing"

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def package_of(path):
    parent = path.parent
    # Test doubles belong to the package they stand in for.
    if parent.name == TESTING:
        parent = parent.parent
    parent = parent.as_posix()
    return "." if parent in ("", ".") else parent


def is_test_code(path):
    return path.stem.endswith("_test") or TESTING in path.parent.parts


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
            included_path = pathlib.PurePosixPath(included)
            target = package_of(included_path)
            if not (root / included).exists():
                continue  # a generated or system header
            if is_test_code(included_path) and not is_test_code(relative):
                problems.append(f"{relative}: includes {included}, a test double")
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
