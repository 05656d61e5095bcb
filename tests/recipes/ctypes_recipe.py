"""The Python ctypes recipe, run against the built library.

usage: python3 ctypes_recipe.py LIBRARY
"""
import ctypes
import sys

path = sys.argv[1]
if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
    std = ctypes.WinDLL(path)   # the std names are stdcall
    cdecl = ctypes.CDLL(path)   # the _c names are cdecl
else:
    std = cdecl = ctypes.CDLL(path)  # one convention on every other platform

def declare(lib, name, result, *arguments):
    function = getattr(lib, name)
    function.restype = result
    function.argtypes = arguments
    return function

stdea = declare(std, "stdea", ctypes.c_int32, ctypes.c_int32)
stdead = declare(std, "stdead", ctypes.c_double, ctypes.c_int32)
stdnea = declare(std, "stdnea", ctypes.c_char_p, ctypes.c_int32)
stdsadstr = declare(std, "stdsadstr", ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p)
_crsad = declare(cdecl, "_crsad", ctypes.c_double, ctypes.c_int32)

assert stdea(2) == 6
assert stdead(1) == -5.55
assert stdnea(2).decode("cp1252") == "température °C"   # texts are Windows-1252
assert stdsadstr(b"0", b"0.25") == b"0.250000"
assert _crsad(0) == 0.25
print("ctypes recipe: passed")
