"""appareil_fictif.lab on Dask's distributed scheduler, run by the Python of
a venv where the wheel is installed:

    lab_tests.py SOURCES WORK

Eight records are made by hosts traced through the wheel's trace library
(findings of several kinds, a record of two loads, three of them
compressed) beside docs/lab's; a LocalCluster of two worker processes sums
them all up with lab.summarize and lab.findings, which must give what
device-host summary gives of the same records read together.
"""
import collections
import doctest
import gzip
import json
import os
import re
import shutil
import subprocess
import sys

from dask.distributed import Client, LocalCluster, get_task_stream

import appareil_fictif
from appareil_fictif import lab

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def make_records(work):
    """The eight records, in WORK/generated (three of them compressed) and
    all uncompressed in WORK/plain, for device-host."""
    generated = os.path.join(work, "generated")
    plain = os.path.join(work, "plain")  # the same records uncompressed, for device-host
    for folder in (generated, plain):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    # Each bench's host: a few reads, and one of the mistakes the summary finds.
    mistakes = ['device.stdsadstr("0", "2,5")', "device.stdea(5)", "device._crsad(0)", "device.stdsadstr('0', 'x')",
                'device.stdsadstr("0", "16777217")', "pass", 'device.stdsadstr("0", "")', "device.stdnea(9)"]
    for bench, mistake in enumerate(mistakes):
        record = os.path.join(generated, "bench-%d.jsonl" % bench)
        host = ("import appareil_fictif\ndevice = appareil_fictif.load(library='trace')\n"
                "for _ in range(%d): device.stdead(0)\n%s\n" % (bench + 1, mistake))
        for _ in range(2 if bench == 7 else 1):  # two processes, two loads of one record
            subprocess.run([sys.executable, "-c", host], check=True,
                           env=dict(os.environ, APPAREIL_FICTIF_TRACE_LOG=record))
        shutil.copy(record, plain)
        if bench >= 5:
            with open(record, "rb") as f, gzip.open(record + ".gz", "wb") as out:
                shutil.copyfileobj(f, out)
            os.remove(record)
    return generated, plain


def key(path, name):
    return os.path.basename(path).removesuffix(".gz"), name


def compare(oracle, loads, found, how):
    check(len(loads) == oracle["loads"], "%s: %d loads, device-host reads %d" % (how, len(loads), oracle["loads"]))
    check(int(loads["calls"].sum()) == oracle["calls"] and int(loads["returned"].sum()) == oracle["returned"],
          "%s: %d calls, %d returned; device-host: %d, %d" % (
              how, loads["calls"].sum(), loads["returned"].sum(), oracle["calls"], oracle["returned"]))
    got = {key(r.file, r.name): (r.calls, r.returned, r.process, r.platform, r.start.strftime("%Y-%m-%dT%H:%M:%SZ"))
           for r in loads.itertuples()}
    want = {key(l["record"], l["name"]): (l["calls"], l["returned"], l["pid"], l["platform"], l["start"])
            for l in oracle["per_load"]}
    check(got == want, "%s: the loads differ from device-host's:\n%s\n%s" % (how, got, want))
    # As often each kind, however device-host groups the findings of
    # several loads read together (the channels a load did not have, one
    # finding for them all).
    by_kind = collections.Counter()
    for f in oracle["findings"]:
        by_kind[f["kind"]] += f["count"]
    mine = collections.Counter()
    for f in found.itertuples():
        mine[f.kind] += f.count
    check(mine == by_kind, "%s: the findings differ from device-host's:\n%s\n%s" % (how, mine, by_kind))
    for kind in lab.KINDS:
        check(int(loads[kind].sum()) == by_kind[kind],
              "%s: %d %s, device-host %d" % (how, loads[kind].sum(), kind, by_kind[kind]))
    check((loads["findings"] == loads[list(lab.KINDS)].sum(axis=1)).all(), "%s: findings is not the kinds' sum" % how)


def main(sources, work):
    generated, plain = make_records(work)
    lab_folder = os.path.join(sources, "docs", "lab")
    oracle = json.loads(subprocess.run([appareil_fictif.device_host_path(), "summary", "--json", lab_folder, plain],
                                       capture_output=True, text=True).stdout)
    paths = [lab_folder, os.path.join(generated, "*")]
    check(len(lab.records(paths)) == 10, "the paths name %s" % lab.records(paths))
    check(lab.records([lab_folder, lab_folder + "/bench-1.jsonl"]) == lab.records(lab_folder), "a record named twice")
    kinds_seen = {f["kind"] for f in oracle["findings"]}
    check(len(kinds_seen) >= 5, "the records find only %s" % kinds_seen)

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        with get_task_stream(client) as stream:
            loads = lab.summarize(paths, client)
            found = lab.findings(paths, client)
        compare(oracle, loads, found, "on the cluster")
        workers = {task["worker"] for task in stream.data}
        check(len(stream.data) == 20 and len(workers) == 2,
              "%d tasks on %d workers, not each record twice on two workers" % (len(stream.data), len(workers)))
        broken = os.path.join(work, "broken.jsonl")
        with open(broken, "w") as f:
            f.write("not a record\n")
        try:
            lab.summarize([broken], client)
            check(False, "a broken record was summed up")
        except RuntimeError as error:
            check("broken.jsonl" in str(error) and "line 1" in str(error), "a broken record said: %s" % error)
    compare(oracle, lab.summarize(paths), lab.findings(paths), "here")

    # The examples of docs/lab.md print what it shows, from its folder.
    os.chdir(os.path.join(sources, "docs"))
    result = doctest.testfile("lab.md", module_relative=False, report=False)
    check(result.failed == 0 and result.attempted > 0, "docs/lab.md's examples: %s" % (result,))

    # Every kind the docs tell is a column, and no other.
    with open(os.path.join(sources, "docs", "trace.md"), encoding="utf-8") as f:
        documented = set(re.findall(r"^\| `(\w+)` \|", f.read(), re.M))
    check(documented == set(lab.KINDS), "docs/trace.md's kinds are %s" % sorted(documented))

    for failure in failures:
        print("FAIL", failure)
    print("%d loads, %d findings: %s" % (len(loads), len(found),
                                         "%d failures" % len(failures) if failures else "as device-host says"))
    return 1 if failures else 0


# The workers are processes that import this file anew: only its first run makes the cluster.
if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
