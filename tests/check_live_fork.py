"""A forked child of a host of the scenario library publishes a live block
of its own, which begins with what the parent's held; an input set by hand
in one is not set in the other.

    check_live_fork.py BIN
"""
import ctypes
import json
import os
import subprocess
import sys
import time

bin_folder = sys.argv[1]
device_host = os.path.join(bin_folder, "device-host")
library = ctypes.CDLL(os.path.join(bin_folder, "libappareil_fictif_scenario.so"))
library.stdead.restype = ctypes.c_double
library.stdead.argtypes = [ctypes.c_int]


def live(*arguments):
    run = subprocess.run([device_host, "live", *arguments], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout


def snapshot(pid):
    return json.loads(live(str(pid), "--json"))


def reads_until(value, limit=60):
    """Reads analog input 1 until it answers the value (the set takes effect
    at the next read), a minute at most."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if library.stdead(1) == value:
            return True
        time.sleep(0.001)
    return False


library.stdead(1)
parent = os.getpid()
calls_before = snapshot(parent)["calls"]
to_parent, from_child = os.pipe()
child = os.fork()
if child == 0:
    os.close(to_parent)
    library.stdead(1)
    mine = snapshot(os.getpid())
    ok = mine["calls"] == calls_before + 1 and mine["pid"] == os.getpid()
    ok = ok and any(e["pid"] == os.getpid() for e in json.loads(live("--json")))
    live(str(os.getpid()), "set", "analog", "1", "4.5")
    ok = ok and reads_until(4.5)
    os.write(from_child, b"ok" if ok else b"no")
    os._exit(0)
os.close(from_child)
said = os.read(to_parent, 2)
os.waitpid(child, 0)
failures = []
if said != b"ok":
    failures.append("the child's block did not begin with the parent's, or its input was not set")
if library.stdead(1) == 4.5:
    failures.append("the input set in the child is set in the parent too")
if snapshot(parent)["inputs"][1]["hand"]["mode"] != "released":
    failures.append("the parent's block shows the child's change")
if any(e["pid"] == child for e in json.loads(live("--json"))):
    failures.append("the child's block outlived it")
for failure in failures:
    print("FAILED:", failure)
if not failures:
    print("a forked child publishes a block of its own")
sys.exit(1 if failures else 0)
