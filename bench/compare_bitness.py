"""The text forms on 32-bit Windows against the same forms on 64-bit Windows,
the two benchmark programs run in turn under Wine, so that a noisy moment of
a shared machine falls on both:
    compare_bitness.py WIN32_BIN WIN64_BIN [ROUNDS]
Each round runs each program once over the forms; the ratio of a form is
the median of the rounds' ratios.  Exits with 1 when one is over its bound."""
import json
import os
import statistics
import subprocess
import sys
import tempfile

BOUND = 1.5
FORMS = ("text_sadstr", "text_eadstr", "text_nsbstr")


def times(folder, report):
    """A form's median time of three repetitions, from one run of the program in `folder`."""
    subprocess.run(["wine", "bench.exe", "--benchmark_filter=^(%s)$" % "|".join(FORMS),
                    "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
                    "--benchmark_out=" + report, "--benchmark_out_format=json"],
                   cwd=folder, check=True, capture_output=True)
    with open(report, encoding="utf-8") as out:
        runs = json.load(out)["benchmarks"]
    return {run["run_name"]: run["real_time"] for run in runs if run.get("aggregate_name") == "median"}


def main(win32, win64, rounds="5"):
    ratios = {form: [] for form in FORMS}
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "report.json")
        for _ in range(int(rounds)):
            times32, times64 = times(win32, report), times(win64, report)
            for form in FORMS:
                if form in times32 and form in times64:
                    ratios[form].append(times32[form] / times64[form])
    print("\nratio, 32-bit / 64-bit          measured  held to")
    within = True
    for form, measured in ratios.items():
        if not measured:
            continue
        ratio = statistics.median(measured)
        within = within and ratio <= BOUND
        print(f"{form:30} {ratio:8.2f}  <= {BOUND:.2f}{'' if ratio <= BOUND else '  EXCEEDED'}")
    return 0 if within else 1


if __name__ == "__main__":
    try:
        sys.exit(main(*sys.argv[1:]))
    except subprocess.CalledProcessError as failed:
        sys.stderr.write(failed.stderr.decode(errors="replace"))
        sys.exit(1)
