"""The replay a user writes first: each line parsed by json.loads, each
call made again through ctypes as its leave line comes, its result
compared with the record's.  The benchmark holds device-host replay to it:

    naive_replay.py RECORD LIBRARY
"""
import ctypes
import json
import sys

library = ctypes.CDLL(sys.argv[2])
TYPES = {int: ctypes.c_int32, float: ctypes.c_double, str: ctypes.c_char_p}


def argument(value):
    if isinstance(value, str):
        return value.encode("cp1252")
    return ctypes.c_double(value) if isinstance(value, float) else value


entered = {}
differ = 0
with open(sys.argv[1], encoding="utf-8") as record:
    for line in record:
        entry = json.loads(line)
        if entry["type"] == "enter":
            entered[entry["n"]] = entry
        elif entry["type"] == "leave":
            enter = entered.pop(entry["n"])
            function = getattr(library, enter["call"])
            recorded = entry["result"]
            function.restype = TYPES[type(recorded)]
            result = function(*[argument(value) for value in enter["args"]])
            if isinstance(result, bytes):
                result = result.decode("cp1252")
            differ += result != recorded
print(differ, "differ")
