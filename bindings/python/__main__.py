"""device-host, the program that comes with the device, run from Python:

    python -m appareil_fictif show                 # the device library of this package
    python -m appareil_fictif show --json
    python -m appareil_fictif summary records/     # any command, as device-host takes it

`show` and `check` with no library named take the device library of this
package; every other argument goes to device-host as it is, and its exit
status is this one's.
"""
import subprocess
import sys

import appareil_fictif


def _arguments(given):
    if given[:1] not in (["show"], ["check"]) or "-h" in given or "--help" in given:
        return given
    # The options of show and check; --timeout alone takes a value.
    rest = given[1:]
    named = [word for at, word in enumerate(rest)
             if not word.startswith("-") and not (at and rest[at - 1] == "--timeout")]
    return given if named else given + [appareil_fictif.library_path()]


def main(given=None):
    program = appareil_fictif.device_host_path()
    if program is None:
        sys.exit("appareil_fictif: device-host does not come with this module (%s)" % appareil_fictif.__file__)
    return subprocess.call([program] + _arguments(sys.argv[1:] if given is None else list(given)))


if __name__ == "__main__":
    sys.exit(main())
