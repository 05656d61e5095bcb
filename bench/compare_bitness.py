"""The text forms on 32-bit Windows against the same forms on 64-bit Windows,
the two benchmark programs run under Wine at the same time on one core:
    compare_bitness.py WIN32_BIN WIN64_BIN [ROUNDS]
Each round runs each program once over the forms; a form's time is the
processor time of a call, the median of three repetitions, and its ratio
the median of the rounds' ratios.  Exits with 1 when one is over its bound.

On a shared machine a core runs for seconds at a time in a slow band, up
to 1.8 times the fast one, and the bands of two cores, or of one core a
few seconds apart, are not the same: the two programs run one after the
other gave ratios from 0.8 to 2.1 in the rounds of one run on one build.
Sharing one core, the two meet the same band, and each one's processor
time leaves out the time the other had: the rounds' ratios of that build
were within 1.14 to 1.26."""
import json
import os
import statistics
import subprocess
import sys
import tempfile

BOUND = 1.5
FORMS = ("text_sadstr", "text_eadstr", "text_nsbstr")


def start(folder, report, core):
    """One run of the program in `folder` over the forms, on `core`; its
    errors go beside its report."""
    with open(report + ".errors", "wb") as errors:
        return subprocess.Popen(["wine", "bench.exe", "--benchmark_filter=^(%s)$" % "|".join(FORMS),
                                 "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
                                 "--benchmark_out=" + report, "--benchmark_out_format=json"],
                                cwd=folder, stdout=subprocess.DEVNULL, stderr=errors,
                                preexec_fn=lambda: os.sched_setaffinity(0, {core}))


def times(program, report):
    """A form's median processor time of a call, from the finished `program`."""
    if program.wait() != 0:
        with open(report + ".errors", "rb") as errors:
            raise subprocess.CalledProcessError(program.returncode, program.args, stderr=errors.read())
    with open(report, encoding="utf-8") as out:
        runs = json.load(out)["benchmarks"]
    return {run["run_name"]: run["cpu_time"] for run in runs if run.get("aggregate_name") == "median"}


def main(win32, win64, rounds="5"):
    ratios = {form: [] for form in FORMS}
    core = min(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as scratch:
        report32, report64 = os.path.join(scratch, "win32.json"), os.path.join(scratch, "win64.json")
        for _ in range(int(rounds)):
            run32, run64 = start(win32, report32, core), start(win64, report64, core)
            times32, times64 = times(run32, report32), times(run64, report64)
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
