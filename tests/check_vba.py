"""Checks the VBA module against the operation table, since no Office runs
here: each operation's std name declared once in each branch (PtrSafe and
LongPtr text results for VBA7, Long for older VBA), from the DLL by its
name, with the table's argument kinds, and nothing else of the device.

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

module = open(module_path, encoding="ascii").read()
branches = re.match(r".*?#If VBA7 Then\n(.*?)#Else\n(.*?)#End If\n", module, re.S)
if not branches:
    sys.exit("no #If VBA7 ... #Else ... #End If around the declarations")
failures = []
for vba7, branch in ((True, branches.group(1)), (False, branches.group(2))):
    declared = re.findall(r"^Public Declare (PtrSafe )?Function (\w+) Lib \"([^\"]+)\" \(([^)]*)\) As (\w+)$",
                          branch, re.M)
    names = [d[1] for d in declared]
    if sorted(names) != sorted("std" + name for name in operations):
        failures.append("%s declares %s, the table has %d std names" % ("VBA7" if vba7 else "VBA6", names, len(operations)))
    for ptrsafe, name, library, parameters, returned in declared:
        result, arguments = operations.get(name[3:], (None, []))
        where = "%s (%s)" % (name, "VBA7" if vba7 else "VBA6")
        if bool(ptrsafe) != vba7:
            failures.append(where + ": PtrSafe must be there in VBA7 only")
        if library != "appareil_fictif.dll":
            failures.append(where + ": Lib " + library)
        wanted = ", ".join("ByVal %s As %s" % (argument, VB[kind]) for kind, argument in arguments)
        if parameters != wanted:
            failures.append("%s: (%s), the table gives (%s)" % (where, parameters, wanted))
        wanted_result = ("LongPtr" if vba7 else "Long") if result == "TEXT" else VB.get(result)
        if returned != wanted_result:
            failures.append("%s: As %s, the table gives %s" % (where, returned, wanted_result))
if "Function DeviceText" not in module:
    failures.append("no DeviceText to copy a returned text into a String")
print("\n".join(failures) or "%d operations declared in both branches as the table gives them" % len(operations))
sys.exit(1 if failures else 0)
