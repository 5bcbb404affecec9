#!/usr/bin/env python3
"""Fails the build when a source folder includes a higher layer or folders include each other in a cycle.

Each folder under src/ belongs to one layer; a file may include folders of its own layer or lower
ones, and the folder graph stays acyclic so that every folder can be read and tested from the
bottom up. The roles do not include one another: what two roles share belongs to the domain.
Below the binding no file reaches a Python header, directly or through the project's headers.
"""
import re
import sys
from collections import deque
from pathlib import Path

# Lowest first. A new folder under src/ must be placed here before it builds.
LAYERS = {
    "platform": ["db", "runtime", "logging", "cron", "error", "utils", "database_url", "proctitle_unix", "config", "systemd", "http", "templating", "url"],
    "sql": ["entities", "query_builder", "schema_builder"],
    "context": ["context"],
    "domain": ["core", "transitions", "recurring", "semaphore", "notify", "continuation", "process", "admin"],
    "roles": ["worker", "dispatcher", "scheduler", "supervisor", "control_plane"],
    "client": ["client"],
    "binding": ["types"],
}
# Layers whose folders include none of each other.
ISOLATED = {"roles"}
# Headers generated into the build tree, visible to every layer.
GENERATED = {"tavrin"}
# The Python API belongs to the binding; below it, Python objects are held
# only through the opaque owned reference, whose implementation alone sees the
# interpreter's header. An allowed file is a .cpp that no file includes.
PYTHON_HEADERS = re.compile(r'^\s*#\s*include\s+<(Python\.h|datetime\.h|pybind11/[^>]+)>', re.MULTILINE)
PYTHON_ALLOWED_BELOW_BINDING = {"utils/py_ref.cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of_folder():
    ranks = {}
    for rank, folders in enumerate(LAYERS.values()):
        for folder in folders:
            ranks[folder] = rank
    return ranks


def source_files(src):
    return sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".hpp") and p.is_file())


def folder_of(path, src):
    parts = path.relative_to(src).parts
    # Files directly under src/ (the module entry, precompiled headers) sit on top.
    return parts[0] if len(parts) > 1 else None


def check(src):
    ranks = layer_of_folder()
    names = list(LAYERS)
    errors = []
    edges = {}
    texts = {path.relative_to(src).as_posix(): path.read_text(encoding="utf-8") for path in source_files(src)}
    for relative, text in texts.items():
        path = src / relative
        folder = folder_of(path, src)
        if folder is not None and folder not in ranks:
            errors.append(f"{path}: folder '{folder}' has no layer; add it to {Path(__file__).name}")
            continue
        own = ranks.get(folder, len(names))
        for target in INCLUDE.findall(text):
            head = target.split("/")[0]
            if "/" not in target or head in GENERATED or head == folder:
                continue
            if head not in ranks:
                errors.append(f"{path}: includes \"{target}\" from unknown folder '{head}'")
                continue
            if ranks[head] > own:
                errors.append(f"{path}: {names[own]} layer includes \"{target}\" of the higher {names[ranks[head]]} layer")
            elif ranks[head] == own and names[own] in ISOLATED:
                errors.append(f"{path}: {names[own]} layer: '{folder}' includes \"{target}\" of another folder of its layer")
            if folder is not None:
                edges.setdefault(folder, {}).setdefault(head, str(path))
    errors.extend(python_errors(src, texts, ranks, names))
    errors.extend(cycle_errors(edges))
    return errors


def python_errors(src, texts, ranks, names):
    """Python headers below the binding, found through every chain of project includes."""
    includes = {relative: [t for t in INCLUDE.findall(text) if t in texts] for relative, text in texts.items()}
    errors = []
    for relative in PYTHON_ALLOWED_BELOW_BINDING & texts.keys():
        includers = sorted(f for f, targets in includes.items() if relative in targets)
        if not relative.endswith(".cpp") or includers:
            errors.append(f"{src / relative}: may include Python only as a .cpp that no file includes"
                          + (f" (included by {', '.join(includers)})" if includers else ""))
    direct = {relative: found[0] for relative, text in texts.items()
              if relative not in PYTHON_ALLOWED_BELOW_BINDING and (found := PYTHON_HEADERS.findall(text))}

    def chain_to_python(relative):
        """The include chain from `relative` to the first file that includes a Python header, or None."""
        came_from = {relative: None}
        queue = deque([relative])
        while queue:
            current = queue.popleft()
            if current in direct:
                chain = []
                while current is not None:
                    chain.append(current)
                    current = came_from[current]
                return chain[::-1]
            for target in includes[current]:
                if target not in came_from:
                    came_from[target] = current
                    queue.append(target)
        return None

    for relative in texts:
        folder = folder_of(src / relative, src)
        own = ranks.get(folder, len(names))
        if folder not in ranks or own >= ranks["types"]:
            continue
        chain = chain_to_python(relative)
        if not chain:
            continue
        header = direct[chain[-1]]
        through = "" if len(chain) == 1 else " through " + " -> ".join(chain[1:])
        errors.append(f"{src / relative}: {names[own]} layer includes <{header}>{through}; only the binding calls Python")
    return errors


def cycle_errors(edges):
    """One message per folder cycle, naming a file for each step."""
    state = {}
    stack = []
    found = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == "open":
                cycle = stack[stack.index(nxt):] + [nxt]
                steps = ", ".join(f"{a} -> {b} ({edges[a][b]})" for a, b in zip(cycle, cycle[1:]))
                found.append(f"include cycle between folders: {steps}")
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            visit(node)
    return found


def main(argv):
    if len(argv) == 3 and argv[1] == "--folders":
        # For the build: the folders of one layer, as a CMake list.
        print(";".join(LAYERS[argv[2]]), end="")
        return 0
    if len(argv) not in (2, 3):
        print(f"usage: {argv[0]} SRC_DIR [STAMP_FILE] | --folders LAYER", file=sys.stderr)
        return 2
    errors = check(Path(argv[1]))
    for error in errors:
        print(f"layer check: {error}", file=sys.stderr)
    if errors:
        return 1
    if len(argv) == 3:
        Path(argv[2]).write_text("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
