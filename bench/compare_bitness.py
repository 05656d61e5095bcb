"""The text forms on 32-bit Windows against the same forms on 64-bit Windows,
from the two benchmark programs' JSON reports (median of the repetitions):
    compare_bitness.py WIN32.json WIN64.json
Exits with 1 when one is over its bound."""
import json
import sys

BOUND = 1.5
FORMS = ("text_sadstr", "text_eadstr", "text_nsbstr")


def medians(path):
    with open(path, encoding="utf-8") as report:
        runs = json.load(report)["benchmarks"]
    return {run["run_name"]: run["real_time"] for run in runs if run.get("aggregate_name") == "median"}


def main(win32, win64):
    times32, times64 = medians(win32), medians(win64)
    print("\nratio, 32-bit / 64-bit          measured  held to")
    within = True
    for form in FORMS:
        if form not in times32 or form not in times64:
            continue
        ratio = times32[form] / times64[form]
        within = within and ratio <= BOUND
        print(f"{form:30} {ratio:8.2f}  <= {BOUND:.2f}{'' if ratio <= BOUND else '  EXCEEDED'}")
    return 0 if within else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
