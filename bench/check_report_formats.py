"""Runs a benchmark program once per report format and checks that each report is whole.

    python3 bench/check_report_formats.py <program> [--ratio <label>]...

Every case the program lists (--benchmark_list_tests) runs once, briefly, in the console, CSV
and JSON formats: each run must end with status 0; the CSV and the JSON must parse and hold one
row per case, none in error, each with the counters of the first; the console report must name
every case and end with each ratio line asked for ("<label>: <number>"). Exit status 0 when all
holds, 1 otherwise, with one line per fault.
"""
import argparse
import csv
import io
import json
import re
import subprocess
import sys

BRIEF = ["--benchmark_min_time=0.001"]


def run(program, *arguments):
    done = subprocess.run([program, *BRIEF, *arguments], capture_output=True, text=True, timeout=1800)
    return done.returncode, done.stdout, done.stderr


def check_rows(fmt, rows, cases, faults):
    """rows: (name, error, counters) per reported row."""
    names = [name for name, _, _ in rows]
    if sorted(names) != sorted(cases):
        faults.append(f"{fmt}: rows {names} instead of the cases {cases}")
    for name, error, _ in rows:
        if error:
            faults.append(f"{fmt}: {name} failed: {error}")
    if rows:
        first = set(rows[0][2])
        for name, _, counters in rows[1:]:
            if set(counters) != first:
                faults.append(f"{fmt}: {name} has the counters {sorted(counters)}, the first row {sorted(first)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--ratio", action="append", default=[], help="a ratio line the console report ends with")
    args = parser.parse_args()
    faults = []

    status, listed, errors = run(args.program, "--benchmark_list_tests")
    cases = listed.split()
    if status != 0 or not cases:
        print(f"listing the cases failed ({status}): {errors}")
        return 1

    status, text, errors = run(args.program, "--benchmark_format=csv")
    if status != 0:
        faults.append(f"csv: exit status {status}: {errors.strip()[-500:]}")
    table = list(csv.DictReader(io.StringIO(text)))
    standard = {"name", "iterations", "real_time", "cpu_time", "time_unit", "bytes_per_second", "items_per_second",
                "label", "error_occurred", "error_message"}
    check_rows("csv", [(row["name"], row.get("error_message") if row.get("error_occurred") == "true" else "",
                        {key: value for key, value in row.items() if key not in standard and value != ""})
                       for row in table], cases, faults)

    status, text, errors = run(args.program, "--benchmark_format=json")
    if status != 0:
        faults.append(f"json: exit status {status}: {errors.strip()[-500:]}")
    try:
        report = json.loads(text)
        standard = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
                    "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
                    "items_per_second", "bytes_per_second", "label", "error_occurred", "error_message"}
        check_rows("json", [(entry["name"], entry.get("error_message", "") if entry.get("error_occurred") else "",
                             {key for key in entry if key not in standard})
                            for entry in report.get("benchmarks", [])], cases, faults)
    except ValueError as error:
        faults.append(f"json: the report does not parse: {error}")

    status, text, errors = run(args.program, "--benchmark_format=console", "--benchmark_color=false")
    # A console reporter of the program's own may colour its lines all the same.
    text = re.sub(r"\x1b\[[0-9;]*m", "", text)
    if status != 0:
        faults.append(f"console: exit status {status}: {errors.strip()[-500:]}")
    for case in cases:
        if not re.search(rf"^{re.escape(case)}\s", text, re.MULTILINE):
            faults.append(f"console: no line for {case}")
    for label in args.ratio:
        if not re.search(rf"^{re.escape(label)}: [0-9.]+$", text, re.MULTILINE):
            faults.append(f"console: no ratio line '{label}: <number>'")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
