"""A Python host that forks workers with multiprocessing, traced in both
flush modes: every call of the parent and of each worker is counted once,
each process a load of its own.

    traced_multiprocessing.py TRACE_LIBRARY DEVICE_LIBRARY DEVICE_HOST

Run as `traced_multiprocessing.py host TRACE_LIBRARY`, it is the host."""
import ctypes
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile

WORKERS, TASKS, CALLS_PER_TASK, PARENT_CALLS = 3, 6, 10, 5
library = None


def work(task):
    for _ in range(CALLS_PER_TASK):
        library.stdea(task % 3)
    return task


def host(path):
    global library
    library = ctypes.CDLL(path)
    library.stdea.restype = ctypes.c_int
    library.stdea.argtypes = [ctypes.c_int]
    for _ in range(PARENT_CALLS):
        library.stdea(0)
    # Workers forked from the parent, which end without exit handlers.
    with multiprocessing.get_context("fork").Pool(WORKERS) as pool:
        assert pool.map(work, range(TASKS)) == list(range(TASKS))
    for _ in range(PARENT_CALLS):
        library.stdea(1)


def check(trace, device, device_host):
    failures = []
    for flush in ("through", "buffered"):
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(trace, folder)
            record = os.path.join(folder, "host.jsonl")
            with open(os.path.join(folder, "appareil_fictif_trace.ini"), "w", encoding="utf-8") as ini:
                ini.write("target=%s\nlog=host.jsonl\nflush=%s\n" % (os.path.abspath(device), flush))
            environment = {k: v for k, v in os.environ.items() if not k.startswith("APPAREIL_FICTIF_")}
            subprocess.run([sys.executable, __file__, "host", os.path.join(folder, os.path.basename(trace))],
                           env=environment, check=True, timeout=60)
            summary = subprocess.run([device_host, "summary", "--json", record], capture_output=True, text=True)
            if summary.returncode not in (0, 1):
                failures.append("%s: summary failed: %s" % (flush, summary.stderr))
                continue
            got = json.loads(summary.stdout)
            calls = 2 * PARENT_CALLS + TASKS * CALLS_PER_TASK
            loads = got["loads"]
            if got["calls"] != calls or got["returned"] != calls:
                failures.append("%s: %d calls, %d returned, of the %d made" % (flush, got["calls"], got["returned"], calls))
            if not 2 <= loads <= 1 + WORKERS:
                failures.append("%s: %d loads, not the parent and its workers" % (flush, loads))
            if got["notes"] or got["errors"]:
                failures.append("%s: the record has notes or errors: %s" % (flush, summary.stdout))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "host":
        host(sys.argv[2])
    else:
        sys.exit(check(*sys.argv[1:4]))
