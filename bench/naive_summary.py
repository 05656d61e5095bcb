"""The pass over a record a user writes first: each line parsed by
json.loads, the calls counted by name.  The benchmark holds device-host's
summary and export to it:

    naive_summary.py RECORD
"""
import collections
import json
import sys

counts = collections.Counter()
with open(sys.argv[1], encoding="utf-8") as record:
    for line in record:
        entry = json.loads(line)
        if entry["type"] == "enter":
            counts[entry["call"]] += 1
for name, count in sorted(counts.items()):
    print(name, count)
