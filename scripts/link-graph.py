#!/usr/bin/env python3
"""Draws the link graph of the program's libraries and programs from CMake's --graphviz output:
one line per target, the targets that link others above those they link, with the Qt modules each
links itself.

  scripts/link-graph.py                 configures a scratch build folder and prints the drawing
  scripts/link-graph.py --dot FILE      draws the graph of FILE (cmake --graphviz=FILE)
  scripts/link-graph.py --check DOC     fails, showing the difference, where DOC's drawing is not it
  scripts/link-graph.py --update DOC    puts the drawing into DOC (docs/design.md), written whole
"""
import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN = "<!-- The link graph, drawn by scripts/link-graph.py --update docs/design.md; a test compares. -->"
END = "<!-- End of the link graph. -->"
WIDTH = 100
QT_MODULE = re.compile(r"^Qt6::(Core|Gui|Widgets|SerialPort|Network|Charts|Svg|Concurrent|DBus)$")
NODE = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]+)"')
EDGE = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"')


def graphviz_of_scratch_build():
    with tempfile.TemporaryDirectory(prefix="orvanel-graph-") as build:
        dot = os.path.join(build, "graph.dot")
        configure = subprocess.run(
            ["cmake", "-S", ROOT, "-B", build, "-DORVANEL_TESTS=OFF", "--graphviz=" + dot],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if configure.returncode != 0:
            sys.stderr.write(configure.stdout)
            sys.exit("link-graph: the scratch configure failed")
        with open(dot, encoding="utf-8") as f:
            return f.read()


def drawing(dot_text):
    labels, links = {}, {}
    for line in dot_text.splitlines():
        if m := NODE.match(line):
            labels[m.group(1)] = m.group(2)
        elif m := EDGE.match(line):
            links.setdefault(m.group(1), set()).add(m.group(2))
    ours = {node for node, label in labels.items() if re.match(r"^orvanel[-_]", label)}
    below = {labels[n]: sorted(labels[t] for t in links.get(n, ()) if t in ours) for n in ours}
    qt = {labels[n]: sorted(QT_MODULE.match(labels[t]).group(1) for t in links.get(n, ())
                            if QT_MODULE.match(labels[t])) for n in ours}

    level = {}
    def level_of(name):  # the longest way down to a target that links none of ours
        if name not in level:
            level[name] = 1 + max((level_of(b) for b in below[name]), default=-1)
        return level[name]

    order = sorted(below, key=lambda name: (-level_of(name), name))
    width = max(len(name) for name in order) + 2
    lines, last = [], None
    for name in order:
        if last is not None and level_of(name) != last:
            lines.append("")
        last = level_of(name)
        words = below[name] + (["(Qt " + " ".join(qt[name]) + ")"] if qt[name] else [])
        line = name.ljust(width)
        for word in words:
            if len(line) + len(word) + 1 > WIDTH and line.strip() != name:
                lines.append(line.rstrip())
                line = " " * width
            line += word + " "
        lines.append(line.rstrip())
    return "\n".join(lines) + "\n"


def block(text):
    return BEGIN + "\n```\n" + text + "```\n" + END


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dot")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", metavar="DOC")
    mode.add_argument("--update", metavar="DOC")
    args = parser.parse_args()
    if args.dot:
        with open(args.dot, encoding="utf-8") as f:
            text = drawing(f.read())
    else:
        text = drawing(graphviz_of_scratch_build())
    doc_path = args.check or args.update
    if not doc_path:
        sys.stdout.write(text)
        return 0
    with open(doc_path, encoding="utf-8") as f:
        doc = f.read()
    found = re.search(re.escape(BEGIN) + r"\n```\n(.*?)```\n" + re.escape(END), doc, re.S)
    if not found:
        sys.exit(f"link-graph: {doc_path} has no drawing between\n  {BEGIN}\nand\n  {END}")
    if args.check:
        if found.group(1) == text:
            return 0
        sys.stdout.writelines(difflib.unified_diff(found.group(1).splitlines(True), text.splitlines(True),
                                                   doc_path + " (drawn)", "the link graph"))
        print(f"link-graph: {doc_path} does not draw the link graph; "
              f"scripts/link-graph.py --update {doc_path} draws it anew")
        return 1
    updated = doc[:found.start()] + block(text) + doc[found.end():]
    if updated != doc:
        scratch = doc_path + ".new"
        with open(scratch, "w", encoding="utf-8") as f:
            f.write(updated)
            f.flush()
            os.fsync(f.fileno())
        os.replace(scratch, doc_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
