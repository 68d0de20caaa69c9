#!/usr/bin/env python3
"""Fails when a source of a layer includes a header of a layer it does not depend on.

    check_layers.py TABLE SOURCE_ROOT STAMP

TABLE has one line per layer: "<name> <dir>,<dir>... <dependency>,<dependency>..." (the
dependency field may be missing). A layer may include its own folders and those of every
layer it reaches through its dependencies. On success STAMP is touched, so the build runs
the check again only when a source or the table changed.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_table(path):
    layers = {}
    for line in open(path, encoding="utf-8"):
        fields = line.split()
        if not fields:
            continue
        name, dirs = fields[0], fields[1].split(",")
        depends = fields[2].split(",") if len(fields) > 2 else []
        layers[name] = (dirs, depends)
    return layers


def reachable(layers, name):
    seen, todo = set(), [name]
    while todo:
        layer = todo.pop()
        if layer in seen:
            continue
        seen.add(layer)
        todo.extend(d for d in layers[layer][1] if d in layers)
    return seen


def main():
    table, root, stamp = sys.argv[1:4]
    layers = read_table(table)
    owner = {d: name for name, (dirs, _) in layers.items() for d in dirs}
    errors = []
    for name, (dirs, _) in layers.items():
        allowed = reachable(layers, name)
        for folder in dirs:
            for entry in sorted(os.listdir(os.path.join(root, folder))):
                if not entry.endswith((".h", ".cpp")):
                    continue
                source = f"{folder}/{entry}"
                with open(os.path.join(root, source), encoding="utf-8") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        header = match.group(1)
                        target = owner.get(os.path.dirname(header))
                        if target and target not in allowed:
                            errors.append(f"{source}:{number}: includes {header} of layer "
                                          f"{target}, which layer {name} does not depend on")
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    with open(stamp, "w", encoding="utf-8"):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
