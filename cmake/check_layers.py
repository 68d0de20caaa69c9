#!/usr/bin/env python3
r"""Fails when a file includes a header of a folder its target does not link.

    check_layers.py TABLE SOURCE_ROOT STAMP [--open FOLDER]...

TABLE has one line per target: "<name>\t<source>,<source>...\t<link library>,..." with the
sources relative to SOURCE_ROOT and the link libraries as CMake holds them (generator
expressions included: every target name in the field counts). A target may include the
folders of its own sources and of the sources of every target it reaches through its link
libraries; an include of any other folder of SOURCE_ROOT fails, whether some target owns that
folder or none does.

The --open folders share among themselves: a file below one of them may also include any
folder below any of them (the tests and the fuzz targets share their harnesses).

A source is judged by every target that compiles it. A header is judged by every target of
its folder that reaches it through includes, else by every target that reaches it; a header
nothing compiled reaches yet passes when one target of its folder allows its includes. On
success STAMP is touched, so the build runs the check again only when a file of a judged
folder or the table changed.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
NAME = re.compile(r"[A-Za-z0-9_.+-]+")
CODE = (".h", ".hpp", ".c", ".cc", ".cpp")


def read_table(path):
    rows = {}
    for line in open(path, encoding="utf-8"):
        fields = line.rstrip("\n").split("\t")
        if not fields[0]:
            continue
        fields += [""] * (3 - len(fields))
        rows[fields[0]] = ([s for s in fields[1].split(",") if s], fields[2])
    targets = {}
    for name, (sources, links) in rows.items():
        depends = {token for token in NAME.findall(links) if token in rows and token != name}
        targets[name] = (sources, depends)
    return targets


def reachable(targets, name):
    seen, todo = set(), [name]
    while todo:
        target = todo.pop()
        if target not in seen:
            seen.add(target)
            todo.extend(targets[target][1])
    return seen


class Tree:
    """The repository's files and what each includes, read once."""

    def __init__(self, root):
        self.root = root
        self.includes = {}

    def is_file(self, path):
        return os.path.isfile(os.path.join(self.root, path))

    def is_folder(self, path):
        return path != "" and os.path.isdir(os.path.join(self.root, path))

    def resolve(self, source, quote, header):
        """The repository path an include names, or None for a header from elsewhere.

        As the compiler looks: a quoted name beside the including file first, then from the
        repository's root (the one include folder of ours). A quoted name whose folder is one
        of the repository's counts even when the file is missing: the include is still wrong.
        """
        candidates = []
        if quote == '"':
            candidates.append(os.path.normpath(os.path.join(os.path.dirname(source), header)))
        candidates.append(os.path.normpath(header))
        for path in candidates:
            if not path.startswith("..") and self.is_file(path):
                return path
        path = candidates[-1]
        if quote == '"' and not path.startswith("..") and self.is_folder(os.path.dirname(path)):
            return path
        return None

    def includes_of(self, source):
        if source not in self.includes:
            found = []
            if self.is_file(source):
                with open(os.path.join(self.root, source), encoding="utf-8") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if match:
                            path = self.resolve(source, match.group(1), match.group(2))
                            if path:
                                found.append((number, match.group(2), path))
            self.includes[source] = found
        return self.includes[source]


def reached_by(targets, tree):
    """For each file, the targets whose sources reach it through includes."""
    reached = {}
    for name, (sources, _) in targets.items():
        todo = list(sources)
        while todo:
            path = todo.pop()
            if name not in reached.setdefault(path, set()):
                reached[path].add(name)
                todo.extend(header for _, _, header in tree.includes_of(path))
    return reached


def below(path, folder):
    return path.startswith(folder.rstrip("/") + "/")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("table")
    parser.add_argument("root")
    parser.add_argument("stamp")
    parser.add_argument("--open", action="append", default=[], dest="open_folders")
    args = parser.parse_args()
    targets = read_table(args.table)
    tree = Tree(args.root)
    folder_of = os.path.dirname

    owners, compiled_by = {}, {}
    for name, (sources, _) in targets.items():
        for source in sources:
            owners.setdefault(folder_of(source), set()).add(name)
            compiled_by.setdefault(source, set()).add(name)
    allowed = {
        name: {folder_of(s) for t in reachable(targets, name) for s in targets[t][0]}
        for name in targets
    }
    reached = reached_by(targets, tree)
    files = set(reached)
    for folder in owners:
        for entry in os.listdir(os.path.join(args.root, folder)):
            if entry.endswith(CODE):
                files.add(os.path.join(folder, entry))

    errors = []
    for path in sorted(files):
        home = owners.get(folder_of(path), set())
        reachers = reached.get(path, set())
        judges = compiled_by.get(path) or (reachers & home) or reachers
        for number, written, header in tree.includes_of(path):
            folder = folder_of(header)
            if any(below(path, f) for f in args.open_folders) and any(
                    below(header, f) for f in args.open_folders):
                continue
            # Every judge must allow the include; a header nothing reaches needs one of its
            # folder's targets.
            refusing = sorted(j for j in (judges or home) if folder not in allowed[j])
            if refusing and (judges or len(refusing) == len(home)):
                of = ", ".join(sorted(owners.get(folder, ()))) or "no target"
                verb = "does" if len(refusing) == 1 else "do"
                errors.append(f"{path}:{number}: includes {written} (folder {folder}/ of {of}), "
                              f"which {' and '.join(refusing)} {verb} not link")
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    with open(args.stamp, "w", encoding="utf-8"):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
