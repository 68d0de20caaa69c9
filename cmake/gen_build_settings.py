#!/usr/bin/env python3
"""Turns config/build-settings.ini into a C++ header.

Every key of every section becomes two constants in namespace kx::build::<Section>:
<Key> (UTF-8 narrow) and <Key>W (UTF-16). Every section also gets kEntries, the
key/value pairs in file order, for sections that are tables (game codes, sentinels).
"""
import re
import sys


def parse(path):
    sections = {}
    order = []
    current = None
    with open(path, encoding="utf-8-sig") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line[0] in ";#":
                continue
            if line.startswith("["):
                if not line.endswith("]"):
                    sys.exit(f"{path}:{number}: bad section line")
                current = line[1:-1].strip()
                if current not in sections:
                    sections[current] = []
                    order.append(current)
                continue
            if current is None or "=" not in line:
                sys.exit(f"{path}:{number}: key outside a section or without '='")
            key, value = line.split("=", 1)
            sections[current].append((key.strip(), value.strip()))
    return order, sections


def identifier(text):
    name = re.sub(r"[^A-Za-z0-9_]", "_", text)
    return name if re.match(r"[A-Za-z_]", name) else "k" + name


def literal(text, prefix=""):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return prefix + '"' + "".join(out) + '"'


def main():
    source, target = sys.argv[1], sys.argv[2]
    order, sections = parse(source)
    lines = [
        "// Generated from build-settings.ini; do not edit.",
        "#pragma once",
        "",
        "namespace kx::build {",
        "",
        "struct Entry {",
        "    const char* key;",
        "    const char* value;",
        "};",
        "",
    ]
    for section in order:
        lines.append(f"namespace {identifier(section)} {{")
        for key, value in sections[section]:
            name = identifier(key)
            lines.append(f"inline constexpr const char* {name} = {literal(value)};")
            lines.append(f"inline constexpr const char16_t* {name}W = {literal(value, 'u')};")
        lines.append("inline constexpr Entry kEntries[] = {")
        for key, value in sections[section]:
            lines.append(f"    {{{literal(key)}, {literal(value)}}},")
        lines.append("};")
        lines.append(f"}}  // namespace {identifier(section)}")
        lines.append("")
    lines.append("}  // namespace kx::build")
    text = "\n".join(lines) + "\n"
    try:
        with open(target, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    import os
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
