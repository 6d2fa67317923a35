#!/usr/bin/env python3
"""Writes the output of scripts/bench into docs/performance.md.

    bench/page.py OUTPUT PAGE LOAD_BEFORE LOAD_AFTER SETTINGS

OUTPUT is everything scripts/bench printed on standard output. The page holds
two generated regions, each between a begin and an end marker line:

    <!-- bench:figures -->   the measurement line and every table, as printed
    <!-- bench:waits -->     the reads of several modules in both wait modes,
                             against the bus, made from the e2e rows

Everything between the markers is replaced; the rest of the page is left as
it is. Exits 2 when the page lacks a marker or a row cannot be read.
"""
import datetime
import re
import subprocess
import sys


def compiler():
    try:
        out = subprocess.run(["c++", "--version"], capture_output=True, text=True, check=False).stdout
        return out.splitlines()[0] if out else "unknown compiler"
    except OSError:
        return "unknown compiler"


def replace_region(page, name, body):
    begin = f"<!-- bench:{name} -->"
    end = f"<!-- /bench:{name} -->"
    if page.count(begin) != 1 or page.count(end) != 1:
        sys.exit(f"page.py: the page needs one '{begin}' and one '{end}' line")
    head, rest = page.split(begin, 1)
    _, tail = rest.split(end, 1)
    return f"{head}{begin}\n{body.rstrip()}\n{end}{tail}"


# e2e     DTC03 PWM (frame, early)     217.9 ms   bus 170-201 ms   ratio 1.1401 (1.1335-1.1584) n=7 ...
E2E = re.compile(
    r"^e2e\s+(?P<name>.+?) \((?P<adapter>frame|packet)(?P<early>, early)?\)\s+(?P<ms>[\d.]+) ms\s+"
    r"(?P<kind>floor|bus) (?P<floor>[\d-]+) ms\s+ratio (?P<ratio>[\d.]+)")


def waits_table(lines):
    rows = {}
    order = []
    for line in lines:
        m = E2E.match(line)
        if not m:
            continue
        key = (m["name"], m["adapter"])
        if key not in rows:
            rows[key] = {}
            order.append(key)
        rows[key]["early" if m["early"] else "fixed"] = m
    out = ["| read | adapter | fixed steps | its floor | early replies | bus floor | early / bus | "
           "fixed / bus | early / fixed |",
           "|---|---|---|---|---|---|---|---|---|"]
    for key in order:
        pair = rows[key]
        if "fixed" not in pair or "early" not in pair or pair["early"]["kind"] != "bus":
            continue
        fixed, early = pair["fixed"], pair["early"]
        fixed_ms, early_ms, early_ratio = float(fixed["ms"]), float(early["ms"]), float(early["ratio"])
        bus_ms = early_ms / early_ratio if early_ratio > 0 else 0
        fixed_bus = fixed_ms / bus_ms if bus_ms > 0 else 0
        out.append(f"| {key[0]} | {key[1]} | {fixed_ms:.1f} ms | {fixed['floor']} ms | {early_ms:.1f} ms | "
                   f"{early['floor']} ms | {early_ratio:.2f} | {fixed_bus:.2f} | {early_ms / fixed_ms:.2f} |")
    if len(out) == 2:
        sys.exit("page.py: no pair of e2e rows with fixed steps and early replies")
    return "\n".join(out)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    output_path, page_path, load_before, load_after, settings = sys.argv[1:]
    lines = open(output_path, encoding="utf-8").read().splitlines()
    machine = next((l for l in lines if l.startswith("machine: ")), "machine: unknown")
    tables = [l for l in lines if not l.startswith("machine: ")]
    while tables and not tables[0].strip():
        tables.pop(0)
    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    figures = (
        f"Measured {today} by `scripts/bench --write-page` ({settings}), Release build, "
        f"{compiler()}; {machine[len('machine: '):]}. Load average (1 min) {load_before} when the run "
        f"began and {load_after} when it ended: the machine is shared, so the microbenchmarks vary by "
        f"tens of percent between runs and the real-time rows by a few in a thousand.\n\n"
        "```\n" + "\n".join(tables).rstrip() + "\n```")
    page = open(page_path, encoding="utf-8").read()
    page = replace_region(page, "figures", figures)
    page = replace_region(page, "waits", waits_table(lines))
    open(page_path, "w", encoding="utf-8").write(page)


if __name__ == "__main__":
    main()
