"""A lab's records summed up where one machine is not enough, on Dask's
distributed scheduler: each record by `device-host summary --json` on the
worker that takes it, the answers put together in pandas DataFrames.

    from dask.distributed import Client
    from appareil_fictif import lab

    client = Client("tcp://scheduler:8786")
    loads = lab.summarize("/lab/records", client)   # one row per load
    found = lab.findings("/lab/records", client)    # one row per finding

A path is a record (`*.jsonl`, or `*.jsonl.gz`, read as it is uncompressed),
a folder (each of its `*.jsonl` and `*.jsonl.gz` files) or a glob; several
go in a list.  The paths are looked up here, and each record is read where
its task runs: on a cluster, the workers see the records where this process
does (a shared folder).  With client=None the records are summed up here,
several at once.  Every worker has this package installed.
"""
import concurrent.futures
import glob
import gzip
import json
import os
import shutil
import subprocess
import threading

import pandas

import appareil_fictif

# The kinds of finding device-host tells (its summary's "findings"), each a
# column of summarize()'s frame.
KINDS = ("decimal_comma", "not_a_number", "empty_text", "absent_channel", "unwritten_memory",
         "binary32_rounding", "concurrent_call", "unfinished_call", "no_device")
LOAD_COLUMNS = ("file", "load", "name", "platform", "process", "start", "calls", "returned", "findings") + KINDS
FINDING_COLUMNS = ("file", "load", "name", "kind", "first", "count", "text")


def records(paths):
    """The record files that `paths` names (a path or a list of them), in
    their order, a folder's and a glob's sorted, each file once, by its
    whole path."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    found = []
    for path in map(os.fspath, paths):
        if os.path.isdir(path):
            base = glob.escape(path)
            found += sorted(glob.glob(os.path.join(base, "*.jsonl")) + glob.glob(os.path.join(base, "*.jsonl.gz")))
        elif any(c in path for c in "*?["):
            matched = sorted(name for name in glob.glob(path) if os.path.isfile(name))
            if not matched:
                raise FileNotFoundError("no record matches %s" % path)
            found += matched
        elif os.path.isfile(path):
            found.append(path)
        else:
            raise FileNotFoundError("no record at %s" % path)
    # Whole paths: a worker's current folder is its own.
    return list(dict.fromkeys(os.path.abspath(path) for path in found))


def _feed(source, pipe):
    """Writes the uncompressed record to device-host's standard input."""
    try:
        with gzip.open(source, "rb") as record, os.fdopen(pipe, "wb") as out:
            shutil.copyfileobj(record, out, 1 << 20)
    except BrokenPipeError:
        pass  # device-host stopped reading: its exit status says why


def summary(path):
    """device-host's summary of one record, as its --json gives it (a
    .jsonl.gz is read through its standard input, in memory that does not
    grow with the record)."""
    program = appareil_fictif.device_host_path()
    if program is None:
        raise RuntimeError("device-host does not come with %s" % appareil_fictif.__file__)
    feeder = None
    if path.endswith(".gz"):
        reading, writing = os.pipe()
        process = subprocess.Popen([program, "summary", "--json", "-"], stdin=reading,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(reading)
        feeder = threading.Thread(target=_feed, args=(path, writing))
        feeder.start()
    else:
        process = subprocess.Popen([program, "summary", "--json", path], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    if feeder:
        feeder.join()
    if process.returncode not in (0, 1):  # 1: the record has findings
        raise RuntimeError("device-host summary %s: %s" % (path, err.decode("utf-8", "replace").strip()))
    return json.loads(out)


def _rows(path):
    """One record's loads and findings as rows, on the worker that reads it:
    only these go back to the client."""
    answer = summary(path)
    names = {load["load"]: load["name"] for load in answer["per_load"]}
    found = [{"file": path, "load": f["load"], "name": names.get(f["load"]), "kind": f["kind"],
              "first": f["first"], "count": f["count"], "text": f["text"]} for f in answer["findings"]]
    loads = []
    for load in answer["per_load"]:
        row = {"file": path, "load": load["load"], "name": load["name"], "platform": load["platform"],
               "process": load["pid"], "start": load["start"], "calls": load["calls"],
               "returned": load["returned"]}
        # How often each kind happened in this load, whichever load a
        # finding of several is said of.
        row.update({kind: load["findings"].get(kind, 0) for kind in KINDS})
        row["findings"] = sum(load["findings"].values())
        loads.append(row)
    return loads, found


def _all_rows(paths, client):
    files = records(paths)
    if client is None:
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
            return list(pool.map(_rows, files))
    return client.gather(client.map(_rows, files, pure=False))


def summarize(paths, client=None):
    """One row per load of the records: its file, its index in the record
    (load) and name, platform, process, start (UTC), calls, returned, and
    how often the host met each kind of finding (findings in all, then one
    column per kind, KINDS).  `client` is a dask.distributed Client, or None
    to sum the records up here."""
    rows = [row for loads, _ in _all_rows(paths, client) for row in loads]
    frame = pandas.DataFrame(rows, columns=LOAD_COLUMNS)
    frame["start"] = pandas.to_datetime(frame["start"], utc=True)
    return frame


def findings(paths, client=None):
    """One row per finding of the records: its file, its load's index and
    name, kind, first call, how many times, and device-host's text."""
    rows = [row for _, found in _all_rows(paths, client) for row in found]
    return pandas.DataFrame(rows, columns=FINDING_COLUMNS)
