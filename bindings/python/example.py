"""A short host of the device: its title, an input, a write read back."""
import sys

import appareil_fictif

device = appareil_fictif.load(sys.argv[1] if len(sys.argv) > 1 else None)
print(device.stdtitre())
print(device.stdnea(2), device.stdead(2))
print(device.stdsadstr("0", "16777217"), device._crsad(0))
