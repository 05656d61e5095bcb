"""The record format's schema against records the trace library made, and
against records that break it, which the record's reader must refuse too:

    check_records.py SCHEMA RECORD -- DEVICE_HOST...

DEVICE_HOST... runs this build's device-host (under Wine for Windows).
"""
import copy
import json
import subprocess
import sys
import tempfile

import jsonschema

schema_path, record_path = sys.argv[1:3]
device_host = sys.argv[sys.argv.index("--") + 1:]
schema = json.load(open(schema_path, encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failures = []

lines = [json.loads(line) for line in open(record_path, encoding="utf-8") if line.strip()]
types = set()
for number, line in enumerate(lines, 1):
    types.add(line["type"])
    for error in validator.iter_errors(line):
        failures.append("%s, line %d: %s" % (record_path, number, error.message))
if types != {"header", "enter", "leave", "error"}:
    failures.append("the record has lines of %s, not of every type" % sorted(types))


def first(kind):
    return next(i for i, line in enumerate(lines) if line["type"] == kind)


# Each breaks the schema: one field of one line changed, or one more.
def changed(kind, field, value=None, remove=False):
    broken = copy.deepcopy(lines)
    line = broken[first(kind)]
    if remove:
        del line[field]
    else:
        line[field] = value
    return broken


breaks = {
    "a negative call number": changed("enter", "n", -1),
    "a call number past 63 bits": changed("enter", "n", 2**63),
    "a negative thread": changed("enter", "tid", -5),
    "a negative duration": changed("leave", "dur_ns", -1),
    "a time past 2^53": changed("leave", "t", 2**53 + 1),
    "a header without its pid": changed("header", "pid", remove=True),
    "a version to come": changed("header", "version", 4),
    "a version 2 header with what its target lacks": changed("header", "version", 2),
    "what the target lacks, and not why": changed("header", "target_error", remove=True),
    "a name lacked that is none": changed("header", "lacks", ["std ea"]),
    "names lacked by a target that takes every one": changed("header", "forwarded", 66),
    "a version past 32 bits": changed("header", "version", 2**33),
    "a header of version 2 without its load": changed("header", "load", remove=True),
    "a field no line has": changed("enter", "color", "red"),
    "a call that is not a name": changed("enter", "call", "std ea"),
    "three arguments": changed("enter", "args", [1, 2, 3]),
    "a message that is not a text": changed("error", "message", 7),
    "a load's name too long": changed("enter", "load", "x" * 65),
}
for name, broken in breaks.items():
    if all(validator.is_valid(line) for line in broken):
        failures.append(name + ": the schema takes it")
    # In the folder the test runs in, which device-host under Wine can name.
    with tempfile.TemporaryDirectory(dir=".") as folder:
        path = folder + "/broken.jsonl"
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join(json.dumps(line, separators=(",", ":")) + "\n" for line in broken))
        summary = subprocess.run(device_host + ["summary", path], capture_output=True, text=True)
    if summary.returncode != 2:
        failures.append("%s: the reader takes it (exit %d): %s" % (name, summary.returncode, summary.stderr))

print("\n".join(failures) or "%d lines of %s follow the schema; %d records that break it are refused" %
      (len(lines), record_path, len(breaks)))
sys.exit(1 if failures else 0)
