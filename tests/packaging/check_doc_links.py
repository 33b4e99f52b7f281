#!/usr/bin/env python3
"""Every relative link and picture of the README, CONTRIBUTING.md and docs/*.md leads to a file
that is there, and every link to a heading (page.md#heading, #heading) to a heading that is, as a
Git forge makes its anchor. Links inside code are not links; web addresses are not checked.

  check_doc_links.py SOURCE_DIR
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
pages = [root / "README.md", root / "CONTRIBUTING.md", *sorted((root / "docs").glob("*.md"))]
link = re.compile(r"(!?)\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


def prose(path):
    """The page's lines outside fenced code, with their line numbers."""
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
        elif not fenced:
            yield number, line


def anchors(path):
    seen = {}
    for _, line in prose(path):
        heading = re.match(r"#{1,6} (.*)", line)
        if heading:
            slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            yield slug if count == 0 else f"{slug}-{count}"


problems = []
links = 0
for page in pages:
    for number, line in prose(page):
        for image, target in link.findall(re.sub(r"`[^`]*`", "", line)):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue
            links += 1
            where = f"{page.relative_to(root)}:{number}: {target}"
            name, _, anchor = target.partition("#")
            linked = (page.parent / name).resolve() if name else page
            if not linked.exists():
                problems.append(f"{where}: no such {'picture' if image else 'file'}")
            elif image and not linked.is_file():
                problems.append(f"{where}: the picture is no file")
            elif anchor and (linked.suffix != ".md" or anchor not in set(anchors(linked))):
                problems.append(f"{where}: no heading #{anchor} there")
if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"{links} relative links and pictures in {len(pages)} pages, each leading where it says")
