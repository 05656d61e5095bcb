"""The host that made this folder's records: a test bench that reads a
temperature on analog input 0, drives a heater on relay 1 from it and shows
the setpoint on the analog output, as a first version would, decimal comma
included.  Each run through the trace library leaves one record; from the
root of the unpacked Linux package:

    APPAREIL_FICTIF_TRACE_LOG=doc/lab PYTHONPATH=bindings/python python3 doc/lab/bench.py lib/libappareil_fictif_trace.so
"""
import sys

import appareil_fictif

device = appareil_fictif.load(sys.argv[1])
setpoint = 2.5
print(device.stdtitre())
device.stdsadstr("0", ("%.1f" % setpoint).replace(".", ","))  # the locale's comma
for step in range(40):
    temperature = device.stdead(0)
    device.stdsb(1, 1 if temperature < setpoint else 0)
    if step % 10 == 0:
        device._cea(1)
print(device._crsad(0))
