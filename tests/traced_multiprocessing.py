"""A Python host whose multiprocessing children fork from it, traced in both
flush modes, in front of the device library and of the scenario library:
every reader begins each child's load with the device as the parent had it
when it forked, and reports nothing the host did not do.

    traced_multiprocessing.py TRACE_LIBRARY DEVICE_LIBRARY SCENARIO_LIBRARY DEVICE_HOST SCHEMA

Run as `traced_multiprocessing.py host TRACE_LIBRARY`, it is the host: it
writes analog output 0's real memory 1,000 times, forks three children that
each read it back (and analog input 0) 500 times, then writes on."""
import ctypes
import glob
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema

CHILDREN, CHILD_CALLS, WRITES, WRITES_AFTER = 3, 500, 1000, 100
CALLS = WRITES + CHILDREN * CHILD_CALLS + WRITES_AFTER
LAST_WRITTEN = float(WRITES - 1)
# Every value depends only on the calls: the clock counts them, the noise
# draws one value each.
SCENARIO = "clock: calls 0.01\nseed: 7\ninputs:\n  analog:\n    0: t + noise(0.01)\n"
library = None


def child():
    for i in range(CHILD_CALLS):
        if i % 2:
            library.stdead(0)
        elif library.stdrsad(0) != LAST_WRITTEN:
            os._exit(3)


def host(path):
    global library
    library = ctypes.CDLL(path)
    library.stdsad.restype = library.stdrsad.restype = library.stdead.restype = ctypes.c_double
    library.stdsad.argtypes = [ctypes.c_int, ctypes.c_double]
    library.stdrsad.argtypes = library.stdead.argtypes = [ctypes.c_int]
    for i in range(WRITES):
        library.stdsad(0, float(i))
    # Children forked from the parent, which end without exit handlers.
    context = multiprocessing.get_context("fork")
    children = [context.Process(target=child) for _ in range(CHILDREN)]
    for c in children:
        c.start()
    for _ in range(WRITES_AFTER):
        library.stdsad(0, -1.0)
    for c in children:
        c.join()
        assert c.exitcode == 0, "a child read back another value"


class Check:
    def __init__(self, device_host):
        self.device_host = device_host
        self.failures = []

    def fail(self, what):
        self.failures.append(what)

    def run(self, *arguments, environment=None):
        return subprocess.run([self.device_host, *arguments], capture_output=True, text=True, env=environment)


def traced_host(trace, target, flush, folder, environment, log="host.jsonl"):
    shutil.copy(trace, folder)
    with open(os.path.join(folder, "appareil_fictif_trace.ini"), "w", encoding="utf-8") as ini:
        ini.write("target=%s\nlog=%s\nflush=%s\n" % (os.path.abspath(target), log, flush))
    subprocess.run([sys.executable, __file__, "host", os.path.join(folder, os.path.basename(trace))],
                   env=environment, check=True, timeout=120)


def check_summary(check, what, records):
    summary = check.run("summary", "--json", *records)
    if summary.returncode != 0 or summary.stderr:
        return check.fail("%s: summary says %d: %s%s" % (what, summary.returncode, summary.stderr, summary.stdout[-2000:]))
    got = json.loads(summary.stdout)
    if got["loads"] != 1 + CHILDREN or got["calls"] != CALLS or got["returned"] != CALLS:
        check.fail("%s: %d loads, %d calls, %d returned, of the %d made" % (what, got["loads"], got["calls"], got["returned"], CALLS))
    parents = [load for load in got["per_load"] if load["parent"] is None]
    children = [load for load in got["per_load"] if load["parent"] is not None]
    if len(parents) != 1 or len(children) != CHILDREN:
        return check.fail("%s: not a parent and its children: %s" % (what, summary.stdout[:2000]))
    parent = parents[0]
    if parent["device"]["real_memory"]["value"] != -1.0:
        check.fail("%s: the parent left %s" % (what, parent["device"]["real_memory"]))
    for load in children:
        memory = load["device"]["real_memory"]
        if load["parent"]["index"] != parent["load"] or load["parent"]["calls"] != WRITES:
            check.fail("%s: load %d is not the parent's child after its call %d: %s" % (what, load["load"], WRITES, load["parent"]))
        if memory != {"value": LAST_WRITTEN, "call": "stdsad", "n": WRITES, "load": parent["load"]}:
            check.fail("%s: load %d holds %s, not the parent's last write" % (what, load["load"], memory))
        if load["findings"]:
            check.fail("%s: load %d has findings %s" % (what, load["load"], load["findings"]))


def check_replay(check, what, records, library, environment):
    replay = check.run("replay", *records, library, environment=environment)
    expected = "%d calls replayed, 0 differ\n" % CALLS
    if replay.returncode != 0 or replay.stdout != expected:
        check.fail("%s: replay against %s: %s%s" % (what, os.path.basename(library), replay.stdout[-2000:], replay.stderr))


def check_export(check, what, records):
    exported = check.run("export", *records)
    if exported.returncode != 0:
        return check.fail("%s: export says %d: %s" % (what, exported.returncode, exported.stderr))
    events = json.loads(exported.stdout)["traceEvents"]
    first = {}  # each process's first value of the real memory
    for event in sorted((e for e in events if e["ph"] == "C" and e["name"] == "analog output 0 (real)"),
                        key=lambda e: e["ts"]):
        first.setdefault(event["pid"], event["args"]["real memory"])
    if sorted(first.values()) != [0.0] + [LAST_WRITTEN] * CHILDREN:
        check.fail("%s: export's real memory begins at %s" % (what, first))


def check_watch(check, what, records):
    watched = check.run("watch", "--once", *records)
    if watched.returncode != 0 or "\nno finding\n" not in watched.stdout:
        check.fail("%s: watch says %d: %s%s" % (what, watched.returncode, watched.stdout[-2000:], watched.stderr))


def check_lines(check, what, records, validator):
    forks = 0
    for record in records:
        for number, text in enumerate(open(record, encoding="utf-8"), 1):
            line = json.loads(text)
            forks += line["type"] == "fork"
            for error in validator.iter_errors(line):
                check.fail("%s: %s, line %d: %s" % (what, record, number, error.message))
    if forks != CHILDREN:
        check.fail("%s: %d fork lines, not %d" % (what, forks, CHILDREN))


def main(trace, device, scenario_library, device_host, schema):
    check = Check(device_host)
    validator = jsonschema.Draft202012Validator(json.load(open(schema, encoding="utf-8")))
    clean = {k: v for k, v in os.environ.items() if not k.startswith("APPAREIL_FICTIF_")}
    with tempfile.TemporaryDirectory() as scratch:
        scenario = os.path.join(scratch, "scenario.yaml")
        with open(scenario, "w", encoding="utf-8") as f:
            f.write(SCENARIO)
        with_scenario = dict(clean, APPAREIL_FICTIF_SCENARIO=scenario)
        for flush in ("through", "buffered"):
            for target, environment in ((device, clean), (scenario_library, with_scenario)):
                what = "%s, %s" % (flush, os.path.basename(target))
                folder = tempfile.mkdtemp(dir=scratch)
                traced_host(trace, target, flush, folder, environment)
                records = [os.path.join(folder, "host.jsonl")]
                check_lines(check, what, records, validator)
                check_summary(check, what, records)
                check_replay(check, what, records, target, environment)
                check_export(check, what, records)
                check_watch(check, what, records)
        # A record per process: read together, the children find their
        # parent; a child's alone begins from a zero device, and says so.
        folder = tempfile.mkdtemp(dir=scratch)
        os.mkdir(os.path.join(folder, "records"))
        traced_host(trace, device, "through", folder, clean, log="records")
        records = sorted(glob.glob(os.path.join(folder, "records", "*.jsonl")))
        if len(records) != 1 + CHILDREN:
            check.fail("a record per process: %d records" % len(records))
        check_summary(check, "a record per process", [os.path.join(folder, "records")])
        check_replay(check, "a record per process", [os.path.join(folder, "records")], device, clean)
        child = next(r for r in records if '"parent"' in open(r, encoding="utf-8").readline())
        alone = check.run("summary", "--json", child)
        got = json.loads(alone.stdout) if alone.stdout else {}
        kinds = [f["kind"] for f in got.get("findings", [])]
        if alone.returncode != 1 or kinds != ["unwritten_memory"] or "it is read from a zero device" not in alone.stderr:
            check.fail("a child's record alone: %d, %s, %s" % (alone.returncode, kinds, alone.stderr))
    for failure in check.failures:
        print(failure)
    return 1 if check.failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "host":
        host(sys.argv[2])
    else:
        sys.exit(main(*sys.argv[1:6]))
