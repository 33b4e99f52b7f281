#!/usr/bin/env python3
"""Checks the shipped Grafana dashboard against its schema's required fields, without Grafana.

Grafana is not in Debian, so its dashboard model is taken from its schema (the classic dashboard
of @grafana/schema: the fields it marks required, and the values its enumerations allow), and
what Grafana would do to lay the panels out is checked too: ids unique, the grid 24 columns wide,
no two panels on one cell. Every query names the dashboard's data source variable, so that the
dashboard works on whichever Prometheus it is imported to. (The queries themselves are run against
a real Prometheus by the fleet test.)

  check_dashboard.py DASHBOARD.json
"""
import json
import sys

# Required fields of the schema's types, and the values of its enumerations.
REQUIRED = {
    "Dashboard": ["schemaVersion"],
    "Panel": ["type"],
    "RowPanel": ["type", "collapsed", "id", "panels"],
    "GridPos": ["h", "w", "x", "y"],
    "DataQuery": ["refId"],
    "VariableModel": ["name", "type"],
    "VariableOption": ["text", "value"],
    "AnnotationQuery": ["datasource", "enable", "iconColor", "name"],
    "FieldConfigSource": ["defaults", "overrides"],
    "ThresholdsConfig": ["mode", "steps"],
    "Threshold": ["color", "value"],
    "ValueMapping": ["type", "options"],
}
VARIABLE_TYPES = {"query", "adhoc", "groupby", "constant", "datasource", "interval", "textbox", "custom", "system",
                  "snapshot", "switch"}
THRESHOLD_MODES = {"absolute", "percentage"}
MAPPING_TYPES = {"value", "range", "regex", "special"}
DATASOURCE = {"type": "prometheus", "uid": "${datasource}"}

problems = []


def need(kind, where, value):
    if not isinstance(value, dict):
        problems.append(f"{where}: a {kind} must be an object")
        return False
    missing = [field for field in REQUIRED[kind] if field not in value]
    for field in missing:
        problems.append(f"{where}: {kind} without its required field {field!r}")
    return not missing


def number(where, value, integer=False):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or (integer and not isinstance(value, int)):
        problems.append(f"{where}: {value!r} is not a{'n integer' if integer else ' number'}")


def check_field_config(where, config):
    if not need("FieldConfigSource", where, config):
        return
    defaults = config.get("defaults", {})
    if "thresholds" in defaults and need("ThresholdsConfig", where + ".thresholds", defaults["thresholds"]):
        thresholds = defaults["thresholds"]
        if thresholds.get("mode") not in THRESHOLD_MODES:
            problems.append(f"{where}.thresholds: mode {thresholds.get('mode')!r}")
        for i, step in enumerate(thresholds.get("steps", [])):
            if need("Threshold", f"{where}.thresholds.steps[{i}]", step):
                if not isinstance(step["color"], str):
                    problems.append(f"{where}.thresholds.steps[{i}]: color is no text")
                if step["value"] is not None:
                    number(f"{where}.thresholds.steps[{i}].value", step["value"])
                elif i != 0:
                    problems.append(f"{where}.thresholds.steps[{i}]: only the first step has no value")
    for i, mapping in enumerate(defaults.get("mappings", [])):
        if need("ValueMapping", f"{where}.mappings[{i}]", mapping) and mapping["type"] not in MAPPING_TYPES:
            problems.append(f"{where}.mappings[{i}]: type {mapping['type']!r}")
    if not isinstance(config.get("overrides"), list):
        problems.append(f"{where}: overrides is no list")


def check_panel(panel, i, cells, ids):
    where = f"panels[{i}] ({panel.get('title', '?')})"
    if not need("RowPanel" if panel.get("type") == "row" else "Panel", where, panel):
        return
    if "gridPos" in panel and not need("GridPos", where + ".gridPos", panel["gridPos"]):
        return
    if "id" in panel:
        number(where + ".id", panel["id"], integer=True)
        if panel["id"] in ids:
            problems.append(f"{where}: id {panel['id']} is another panel's")
        ids.add(panel["id"])
    grid = panel.get("gridPos")
    if grid is None:
        problems.append(f"{where}: no gridPos, so Grafana places it where it likes")
    else:
        for k in "hwxy":
            number(f"{where}.gridPos.{k}", grid[k], integer=True)
        if grid["x"] < 0 or grid["w"] < 1 or grid["x"] + grid["w"] > 24:
            problems.append(f"{where}: gridPos beyond the 24 columns")
        for x in range(grid["x"], grid["x"] + grid["w"]):
            for y in range(grid["y"], grid["y"] + grid["h"]):
                if (x, y) in cells:
                    problems.append(f"{where}: lies on {cells[(x, y)]} at column {x}, row {y}")
                    return
                cells[(x, y)] = where
    if panel["type"] == "row":
        return
    if panel.get("datasource") != DATASOURCE:
        problems.append(f"{where}: data source {panel.get('datasource')!r}, not the dashboard's variable")
    if "fieldConfig" in panel:
        check_field_config(where + ".fieldConfig", panel["fieldConfig"])
    targets = panel.get("targets", [])
    if not targets:
        problems.append(f"{where}: no query")
    refs = set()
    for j, target in enumerate(targets):
        if need("DataQuery", f"{where}.targets[{j}]", target):
            if target["refId"] in refs:
                problems.append(f"{where}.targets[{j}]: refId {target['refId']!r} twice")
            refs.add(target["refId"])
            if not target.get("expr"):
                problems.append(f"{where}.targets[{j}]: no expr")
            if target.get("datasource", DATASOURCE) != DATASOURCE:
                problems.append(f"{where}.targets[{j}]: another data source")


def main():
    with open(sys.argv[1]) as f:
        dashboard = json.load(f)
    if need("Dashboard", "dashboard", dashboard):
        number("schemaVersion", dashboard["schemaVersion"], integer=True)
    for field in ("title", "uid"):
        if not isinstance(dashboard.get(field), str) or not dashboard[field]:
            problems.append(f"dashboard: no {field}")
    if dashboard.get("timezone") != "utc":
        problems.append("dashboard: times not shown in UTC")
    cells, ids = {}, set()
    for i, panel in enumerate(dashboard.get("panels", [])):
        check_panel(panel, i, cells, ids)
    variables = dashboard.get("templating", {}).get("list", [])
    names = set()
    for i, variable in enumerate(variables):
        where = f"templating.list[{i}]"
        if need("VariableModel", where, variable):
            if variable["type"] not in VARIABLE_TYPES:
                problems.append(f"{where}: type {variable['type']!r}")
            names.add(variable["name"])
            if "current" in variable:
                need("VariableOption", where + ".current", variable["current"])
            for j, option in enumerate(variable.get("options", [])):
                need("VariableOption", f"{where}.options[{j}]", option)
    if not {"datasource", "device"} <= names:
        problems.append(f"templating: the variables datasource and device, not {sorted(names)}")
    for i, annotation in enumerate(dashboard.get("annotations", {}).get("list", [])):
        need("AnnotationQuery", f"annotations.list[{i}]", annotation)
    if problems:
        print("\n".join(problems))
        sys.exit(1)
    queries = sum(len(p.get("targets", [])) for p in dashboard["panels"])
    print(f"{sys.argv[1]}: {len(dashboard['panels'])} panels, {queries} queries, {len(variables)} variables: "
          "the schema's required fields are there")


if __name__ == "__main__":
    main()
