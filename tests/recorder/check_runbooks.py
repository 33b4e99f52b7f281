#!/usr/bin/env python3
"""Every alert of the shipped rules has its row in the user's guide's table of alerts, with the same
severity and the same runbook line as the rule's runbook annotation, and the table names no
alert that the rules do not have.

  check_runbooks.py ALERTS.yml docs/user-guide.md
"""
import re
import sys

rules = open(sys.argv[1]).read()
guide = open(sys.argv[2]).read()
alerts = {}
for block in re.split(r"\n\s*- alert: ", rules)[1:]:
    name = block.split("\n", 1)[0].strip()
    severity = re.search(r"\n\s*severity: (\w+)", block)
    runbook = re.search(r'\n\s*runbook: "(.*)"', block)
    alerts[name] = (severity and severity.group(1), runbook and runbook.group(1))
rows = {}
for line in guide.splitlines():
    m = re.match(r"\| `(Orvanel\w+)` \| (\w+) \| [^|]+ \| ([^|]+) \|$", line)
    if m:
        rows[m.group(1)] = (m.group(2), m.group(3).strip())
problems = []
for name, (severity, runbook) in alerts.items():
    if not runbook:
        problems.append(f"{name}: no runbook annotation")
    elif name not in rows:
        problems.append(f"{name}: no row in the guide's table of alerts")
    elif rows[name] != (severity, runbook):
        problems.append(f"{name}: the guide says {rows[name]}, the rule {(severity, runbook)}")
for name in rows.keys() - alerts.keys():
    problems.append(f"{name}: in the guide, not in the rules")
if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"{len(alerts)} alerts, each with its runbook line in the guide")
