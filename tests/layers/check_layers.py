#!/usr/bin/env python3
"""Checks the patcher's layers from its includes.

Every file of patcher/ belongs to one layer: a file under src/<layer>/ to that
layer, a public header to the layer named for it below. An include may stay in
its layer or go down, never up; and no two files include each other, directly
or through others, where a source file and the header of the same name count
as one. Prints each include that breaks a rule and exits with 1, or prints a
line of what it read and exits with 0.
"""
import pathlib
import re
import sys

LAYERS = ["system", "walk", "forms", "run"]  # from the bottom up
PUBLIC_HEADERS = {
    "command_line.hpp": "run",
    "image_patcher.hpp": "run",
    "tool.hpp": "run",
    "disk_forms.hpp": "forms",
    "form_types.hpp": "forms",
    "patch_walk.hpp": "walk",
    "console.hpp": "system",
    "files.hpp": "system",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(path, root):
    relative = path.relative_to(root)
    if relative.parts[0] == "include":
        return PUBLIC_HEADERS.get(relative.name)
    return relative.parts[1] if len(relative.parts) > 2 else None


def resolve(include, including, root):
    for candidate in (including.parent / include, root / "include" / include,
                      root / "src" / include):
        if candidate.is_file():
            return candidate.resolve()
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "patcher").resolve()
    files = sorted(p for p in root.rglob("*") if p.suffix in (".cpp", ".hpp"))
    problems = []
    edges = {}
    for path in files:
        layer = layer_of(path, root)
        if layer not in LAYERS:
            problems.append(f"{path.relative_to(root)}: in no layer")
            continue
        for include in INCLUDE.findall(path.read_text()):
            target = resolve(include, path, root)
            if target is None:
                continue  # another part of the tree, such as a tool's table
            target_layer = layer_of(target, root)
            if LAYERS.index(target_layer) > LAYERS.index(layer):
                problems.append(f"{path.relative_to(root)} ({layer}) includes "
                                f"{target.relative_to(root)} ({target_layer}): up")
            edges.setdefault(path.stem, set()).add(target.stem)
    # A file and its header are one node: a loop of two nodes or more is a circle.
    def reaches(start, goal, seen):
        for step in edges.get(start, ()):
            if step == goal or (step not in seen and reaches(step, goal, seen | {step})):
                return True
        return False
    for node, targets in sorted(edges.items()):
        for target in sorted(targets - {node}):
            if reaches(target, node, {target}):
                problems.append(f"{node} and {target} include each other")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    count = sum(len(targets) for targets in edges.values())
    print(f"{len(files)} files of {root.name}/ in {len(LAYERS)} layers: "
          f"{count} includes, none up and none in a circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
