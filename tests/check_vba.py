"""Checks the VBA module against the operation table, since no Office runs
here: each operation's std name declared once in each branch (PtrSafe and
LongPtr pointers for VBA7, Long for older VBA), from the DLL by its name,
with the table's argument kinds; a function with texts declared by its
pointers under another name and called by a function of Strings that makes
them Windows-1252 by the module's own table, which must be Windows-1252's
(Python's codec is the reference), never by VBA's conversion in the
system's code page; every procedure after every declaration.

    python3 check_vba.py ROWS MODULE

ROWS is the table as the build reads it (cmake/table_rows.c).
"""
import re
import sys

VB = {"INT": "Long", "REAL": "Double", "TEXT": "String"}

rows_path, module_path = sys.argv[1:3]
operations = {}
for line in open(rows_path, encoding="ascii"):
    fields = line.split()
    if fields and fields[0] == "operation":
        name, result, kind1, argument1, kind2, argument2 = fields[1:7]
        arguments = [(k, a) for k, a in ((kind1, argument1), (kind2, argument2)) if k != "NONE"]
        operations[name] = (result, arguments)


def has_text(operation):
    result, arguments = operation
    return result == "TEXT" or any(kind == "TEXT" for kind, _ in arguments)


module = open(module_path, encoding="ascii").read()
failures = []
branches = re.match(r".*?#If VBA7 Then\n(.*?)#Else\n(.*?)#End If\n", module, re.S)
if not branches:
    sys.exit("no #If VBA7 ... #Else ... #End If around the declarations")
for vba7, branch in ((True, branches.group(1)), (False, branches.group(2))):
    version = "VBA7" if vba7 else "VBA6"
    pointer = "LongPtr" if vba7 else "Long"
    declared = re.findall(r"^(Public|Private) Declare (PtrSafe )?Function (\w+) Lib \"([^\"]+)\""
                          r"(?: Alias \"(\w+)\")? \(([^)]*)\) As (\w+)$", branch, re.M)
    exported = sorted(alias or name for _, _, name, _, alias, _, _ in declared)
    if exported != sorted("std" + name for name in operations):
        failures.append("%s declares %s, the table has %d std names" % (version, exported, len(operations)))
    for scope, ptrsafe, name, library, alias, parameters, returned in declared:
        export = alias or name
        operation = operations.get(export[3:], (None, []))
        result, arguments = operation
        where = "%s (%s)" % (export, version)
        if bool(ptrsafe) != vba7:
            failures.append(where + ": PtrSafe must be there in VBA7 only")
        if library != "appareil_fictif.dll":
            failures.append(where + ": Lib " + library)
        texts = has_text(operation)
        if (scope, name) != (("Private", "raw_" + export) if texts else ("Public", export)):
            failures.append(where + ": declared %s as %s (a function with texts is raw_%s, private)" % (scope, name, export))
        kinds = {"INT": "Long", "REAL": "Double", "TEXT": pointer}
        wanted = ", ".join("ByVal %s As %s" % (argument, kinds[kind]) for kind, argument in arguments)
        if parameters != wanted:
            failures.append("%s: (%s), the table gives (%s)" % (where, parameters, wanted))
        if returned != kinds.get(result):
            failures.append("%s: As %s, the table gives %s" % (where, returned, kinds.get(result)))

# The functions of Strings, each calling its declaration with the texts'
# Windows-1252 bytes and reading a text result as Windows-1252.
functions = {m.group(1): m for m in re.finditer(
    r"^Public Function (\w+)\(([^)]*)\) As (\w+)\n(.*?)^End Function$", module, re.M | re.S)}
for name, operation in operations.items():
    if not has_text(operation):
        continue
    result, arguments = operation
    export = "std" + name
    found = functions.get(export)
    if not found:
        failures.append("no Public Function %s of Strings" % export)
        continue
    wanted = ", ".join("ByVal %s As %s" % (argument, VB[kind]) for kind, argument in arguments)
    if found.group(2) != wanted or found.group(3) != VB[result]:
        failures.append("%s(%s) As %s, the table gives (%s) As %s" % (
            export, found.group(2), found.group(3), wanted, VB[result]))
    body = found.group(4)
    passed = ", ".join("VarPtr(%s_bytes(0))" % argument if kind == "TEXT" else argument for kind, argument in arguments)
    call = "raw_%s(%s)" % (export, passed)
    if result == "TEXT":
        call = "DeviceText(%s)" % call
    if "%s = %s\n" % (export, call) not in body:
        failures.append("%s does not answer %s" % (export, call))
    for kind, argument in arguments:
        if kind == "TEXT" and "%s_bytes = DeviceBytes(%s)\n" % (argument, argument) not in body:
            failures.append("%s does not make %s's bytes with DeviceBytes" % (export, argument))

# The module's table of Windows-1252's bytes 0x80 to 0x9F.
table = re.search(r"codes = Array\((.*?)\)", module, re.S)
codes = [int(code, 16) for code in re.findall(r"&H([0-9A-F]+)", table.group(1))] if table else []
expected = []
for byte in range(0x80, 0xA0):
    try:
        expected.append(ord(bytes([byte]).decode("cp1252")))
    except UnicodeDecodeError:
        expected.append(byte)  # unassigned: its own number
if codes != expected:
    failures.append("the table of the bytes 0x80 to 0x9F is %s, Windows-1252's is %s" % (
        [hex(c) for c in codes], [hex(c) for c in expected]))
for needed in ("Function DeviceText", "Function DeviceBytes"):
    if needed not in module:
        failures.append("no " + needed)
if "StrConv" in module:
    failures.append("StrConv converts in the system's code page, not Windows-1252")
last_declaration = max(m.start() for m in re.finditer(r"^\w+ Declare ", module, re.M))
first_procedure = min(m.start() for m in re.finditer(r"^(Public |Private )?(Function|Sub) ", module, re.M))
if first_procedure < last_declaration:
    failures.append("a procedure comes before a declaration, which VBA refuses")
print("\n".join(failures) or "%d operations declared in both branches as the table gives them" % len(operations))
sys.exit(1 if failures else 0)
