"""The Python wheel of a release package, made and checked as its users
meet it:

    check_wheel.py ARCHIVE SOURCES WORK TAG

makes the wheel of ARCHIVE (or of the one archive in the folder ARCHIVE)
with packaging/wheel.py into WORK and checks its
name, WHEEL, RECORD and contents.  TAG is the platform tag it must have
(win32, win_amd64), or manylinux: then the tag must be the one that the
highest glibc symbol version of its binaries allows, read from objdump -T,
and the wheel is installed by pip, without an index, in a new venv
(WORK/venv, which the lab's test uses too), where the binding loads its
bundled libraries and `python -m appareil_fictif` runs device-host.
"""
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import zipfile

archive, sources, work, expected_tag = sys.argv[1:]
if os.path.isdir(archive):  # the packages' folder, which holds one archive
    (archive,) = [os.path.join(archive, n) for n in os.listdir(archive) if n.endswith((".zip", ".tar.gz"))]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


made = subprocess.run([sys.executable, os.path.join(sources, "packaging", "wheel.py"), archive, sources, work],
                      check=True, capture_output=True, text=True).stdout.strip()
wheel = zipfile.ZipFile(made)
name = os.path.basename(made)
print(name)
match = re.fullmatch(r"appareil_fictif-([0-9.]+)-py3-none-(\w+)\.whl", name)
if not match:
    sys.exit("%s is not named as a wheel of appareil_fictif for one platform" % name)
version, tag = match.groups()
info = "appareil_fictif-%s.dist-info/" % version
windows = expected_tag.startswith("win")
suffix = ".dll" if windows else ".so"
libraries = [("" if windows else "lib") + n + suffix
             for n in ("appareil_fictif", "appareil_fictif_trace", "appareil_fictif_scenario")]
program = "device-host.exe" if windows else "device-host"
expected = {"appareil_fictif/" + n for n in libraries + [program, "__init__.py", "__main__.py", "lab.py"]}
expected |= {info + n for n in ("METADATA", "WHEEL", "RECORD", "entry_points.txt", "LICENSE",
                                 "THIRD_PARTY_NOTICES.txt")}
names = wheel.namelist()
check(sorted(names) == sorted(expected),
      "the wheel holds %s, not %s" % (sorted(set(names) - expected), sorted(expected - set(names))))

# RECORD: each other file once, with its size and the urlsafe base64 of its
# SHA-256 without padding; itself without either.
recorded = {}
for line in wheel.read(info + "RECORD").decode().splitlines():
    path, digest, size = line.rsplit(",", 2)
    check(path not in recorded, "RECORD names %s twice" % path)
    recorded[path] = (digest, size)
for path in names:
    if path == info + "RECORD":
        check(recorded.get(path) == ("", ""), "RECORD gives itself a hash or a size")
        continue
    data = wheel.read(path)
    digest = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    check(recorded.get(path) == (digest, str(len(data))), "RECORD's line of %s is wrong: %s" % (path, recorded.get(path)))
check(set(recorded) == set(names), "RECORD names files the wheel lacks: %s" % (set(recorded) - set(names)))

fields = dict(line.split(": ", 1) for line in wheel.read(info + "WHEEL").decode().splitlines() if ": " in line)
check(fields.get("Tag") == "py3-none-" + tag, "WHEEL's tag %s is not the name's" % fields.get("Tag"))
check(fields.get("Root-Is-Purelib") == "false", "the wheel is not a platform wheel (Root-Is-Purelib)")
notices = wheel.read(info + "THIRD_PARTY_NOTICES.txt").decode()
for library in ("fast_float", "simdjson", "muParser", "yaml-cpp", "CLI11", "nlohmann-json") + (
        ("mingw-w64",) if windows else ()):
    check("==== " + library in notices, "the notices lack %s" % library)
for path in names:
    if path.startswith("appareil_fictif/") and not path.endswith(".py") and not windows:
        # pip makes a file executable as its mode in the wheel says.
        mode = wheel.getinfo(path).external_attr >> 16
        check(bool(mode & 0o100) == path.endswith(program), "%s's mode is %o" % (path, mode))

if windows:
    # The DLLs' and the program's machine, from each PE header.
    machines = {"win32": 0x14C, "win_amd64": 0x8664}
    check(tag == expected_tag, "the wheel's tag is %s, not %s" % (tag, expected_tag))
    for path in libraries + [program]:
        image = wheel.read("appareil_fictif/" + path)
        at = int.from_bytes(image[0x3C:0x40], "little")
        machine = int.from_bytes(image[at + 4:at + 6], "little")
        check(machine == machines[expected_tag], "%s is for machine %#x" % (path, machine))
else:
    wheel.extractall(os.path.join(work, "unzipped"))
    newest = (0, 0)
    for path in libraries + [program]:
        file = os.path.join(work, "unzipped", "appareil_fictif", path)
        # objdump -T: one dynamic symbol a line, its version in parentheses or not.
        for line in subprocess.run(["objdump", "-T", file], check=True, capture_output=True,
                                   text=True).stdout.splitlines():
            for version_name in line.split():
                if version_name.strip("()").startswith("GLIBC_"):
                    numbers = tuple(int(n) for n in version_name.strip("()")[6:].split("."))
                    newest = max(newest, numbers[:2])
        # auditwheel's rule too: nothing needed beyond the system's libraries.
        needed = re.findall(r"NEEDED\s+(\S+)", subprocess.run(["objdump", "-p", file], check=True,
                                                              capture_output=True, text=True).stdout)
        check(set(needed) <= {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}, "%s needs %s" % (path, needed))
    check(tag == "manylinux_%d_%d_x86_64" % newest,
          "the tag is %s, but the binaries need glibc %d.%d at most" % ((tag,) + newest))

    venv = os.path.join(work, "venv")
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", "--clear", venv], check=True)
    python = os.path.join(venv, "bin", "python")
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", made], check=True)
    elsewhere = os.path.join(work, "elsewhere")
    os.makedirs(elsewhere, exist_ok=True)
    record = os.path.join(work, "traced.jsonl")
    scenario = os.path.join(work, "scenario.yaml")
    with open(scenario, "w") as f:
        f.write("inputs:\n  analog:\n    2: 1.25\n")
    if os.path.exists(record):
        os.remove(record)
    host = """
import json, os, sys
import appareil_fictif
here = os.path.dirname(appareil_fictif.__file__)
device = appareil_fictif.load()
traced = appareil_fictif.load(library="trace")
scenario = appareil_fictif.load(library="scenario")
print(json.dumps({
    "here": here, "device": appareil_fictif.library_path(), "title": device.stdtitre(),
    "traced": traced.stdead(2), "scenario": scenario.stdead(2),
    "links": [n for n in os.listdir(here) if os.path.islink(os.path.join(here, n))]}))
"""
    run = subprocess.run([python, "-c", host], cwd=elsewhere, capture_output=True, text=True,
                         env=dict(os.environ, APPAREIL_FICTIF_TRACE_LOG=record, APPAREIL_FICTIF_SCENARIO=scenario))
    if check(run.returncode == 0, "the installed binding failed:\n" + run.stderr):
        got = json.loads(run.stdout)
        here = got["here"]
        check(here.startswith(venv), "appareil_fictif was imported from %s, not the venv" % here)
        check(got["device"] == os.path.join(here, "libappareil_fictif.so"), "load() took %s" % got["device"])
        check(got["title"] == "Appareil fictif", "the device's title is %r" % got["title"])
        check(got["traced"] == -11.1 and got["scenario"] == 1.25,
              "the trace and scenario libraries answered %s and %s" % (got["traced"], got["scenario"]))
        check(got["links"] == [], "the installed package holds links: %s" % got["links"])
        header = json.loads(open(record).readline())
        check(header["target"] == os.path.join(here, "libappareil_fictif.so") and header["forwarded"] == 66,
              "the trace library forwarded to %s (%s names)" % (header["target"], header["forwarded"]))
    for command, shown in ((["-m", "appareil_fictif", "show"], "température °C"),
                           (["-m", "appareil_fictif", "check", "--timeout", "5"], "passed: 66 of 66"),
                           (["-m", "appareil_fictif", "call", "--json", "libappareil_fictif.so", "stdea", "2"], None)):
        run = subprocess.run([python] + command, cwd=elsewhere, capture_output=True, text=True)
        if shown:
            check(run.returncode == 0 and shown in run.stdout,
                  "python %s printed:\n%s%s" % (" ".join(command), run.stdout, run.stderr))
        else:  # a library named is device-host's to find, here in the current folder: there is none
            check(run.returncode == 1 and "cannot open libappareil_fictif.so" in run.stderr,
                  "python %s printed:\n%s%s" % (" ".join(command), run.stdout, run.stderr))
    run = subprocess.run([os.path.join(venv, "bin", "device-host"), "--version"], capture_output=True, text=True)
    check(run.returncode == 0 and version in run.stdout, "the venv's device-host printed %s%s" % (run.stdout, run.stderr))

for failure in failures:
    print("FAIL", failure)
print("%s: %s" % (name, "%d failures" % len(failures) if failures else "every check passed"))
sys.exit(1 if failures else 0)
