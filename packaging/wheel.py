"""Makes the Python wheel of a release package:

    wheel.py ARCHIVE SOURCES OUT

ARCHIVE is the zip or tar.gz that cpack made, SOURCES the top of the
sources, OUT the folder the wheel goes to; the wheel's path is printed.

The wheel is the package appareil_fictif: the package's Python binding as
its __init__, device-host run by `python -m appareil_fictif`, the lab's
functions on Dask (lab), and beside them the three libraries and
device-host, each a real file (a wheel holds no links: the trace library
finds the device library beside it by the name it looks for), the licence
and the notices of the libraries linked in.  Its platform tag is the
binaries' own: win32 or win_amd64 by the DLLs' machine, and on Linux the
manylinux tag that the highest glibc symbol version they need allows.
Packed by Debian's python3-wheel (`wheel pack`), which writes the RECORD.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

NAME = "appareil_fictif"
LIBRARIES = ("appareil_fictif", "appareil_fictif_trace", "appareil_fictif_scenario")
DESCRIPTION = """\
The Appareil fictif device library, a simulated measuring and switching
device, for Python hosts: `appareil_fictif.load()` gives its 66 functions
(`load(library="trace")` the trace library's, which records each call,
`load(library="scenario")` the scenario library's). `python -m
appareil_fictif show` shows the device with device-host, and any other
device-host command runs the same way. `appareil_fictif.lab` sums up a
lab's records on a Dask cluster (pip's extra `lab`: pandas and distributed).
"""
# The machine field of a PE file's header, and the tag of its platform.
WINDOWS_TAGS = {0x14C: "win32", 0x8664: "win_amd64"}


def unpack(archive, into):
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            z.extractall(into)
    else:
        with tarfile.open(archive) as t:
            t.extractall(into)
    (top,) = os.listdir(into)
    return os.path.join(into, top)


def windows_tag(dll):
    with open(dll, "rb") as f:
        image = f.read(4096)
    (at,) = struct.unpack_from("<I", image, 0x3C)
    (machine,) = struct.unpack_from("<H", image, at + 4)
    return WINDOWS_TAGS[machine]


def manylinux_tag(binaries):
    """manylinux_X_Y_x86_64 for the highest GLIBC_X.Y that the binaries'
    dynamic symbols need, as objdump -T shows them."""
    newest = (2, 5)  # the oldest manylinux
    for binary in binaries:
        listing = subprocess.run(["objdump", "-T", binary], check=True, capture_output=True, text=True).stdout
        for major, minor in re.findall(r"\bGLIBC_(\d+)\.(\d+)\b", listing):
            newest = max(newest, (int(major), int(minor)))
    return "manylinux_%d_%d_x86_64" % newest


def lay_out(package, sources, tree, version):
    """The wheel's files in `tree`, and its platform tag."""
    module = os.path.join(tree, NAME)
    os.makedirs(module)
    shutil.copy(os.path.join(package, "bindings", "python", NAME + ".py"), os.path.join(module, "__init__.py"))
    for name in ("__main__.py", "lab.py"):
        shutil.copy(os.path.join(sources, "bindings", "python", name), module)
    windows = os.path.exists(os.path.join(package, "appareil_fictif.dll"))
    binaries = []
    for library in LIBRARIES:
        if windows:
            source, name = os.path.join(package, library + ".dll"), library + ".dll"
        else:
            source, name = os.path.join(package, "lib", "lib%s.so" % library), "lib%s.so" % library
        shutil.copy(source, os.path.join(module, name))  # the file a link names, not the link
        binaries.append(os.path.join(module, name))
    program = "device-host.exe" if windows else os.path.join("bin", "device-host")
    shutil.copy(os.path.join(package, program), module)
    binaries.append(os.path.join(module, os.path.basename(program)))
    tag = windows_tag(binaries[0]) if windows else manylinux_tag(binaries)

    info = os.path.join(tree, "%s-%s.dist-info" % (NAME, version))
    os.makedirs(info)
    for name in ("LICENSE", "THIRD_PARTY_NOTICES.txt"):
        shutil.copy(os.path.join(package, name), info)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write("Metadata-Version: 2.1\nName: %s\nVersion: %s\n" % (NAME, version))
        f.write("Summary: A simulated measuring and switching device library, with device-host and the lab's tools\n")
        f.write("License: MIT\nLicense-File: LICENSE\nLicense-File: THIRD_PARTY_NOTICES.txt\n")
        f.write("Requires-Python: >=3.7\nProvides-Extra: lab\n")
        f.write('Requires-Dist: pandas; extra == "lab"\nRequires-Dist: distributed; extra == "lab"\n')
        f.write("Description-Content-Type: text/markdown\n\n" + DESCRIPTION)
    with open(os.path.join(info, "WHEEL"), "w") as f:
        f.write("Wheel-Version: 1.0\nGenerator: appareil_fictif wheel.py\nRoot-Is-Purelib: false\n")
        f.write("Tag: py3-none-%s\n" % tag)
    with open(os.path.join(info, "entry_points.txt"), "w") as f:
        f.write("[console_scripts]\ndevice-host = appareil_fictif.__main__:main\n")
    return tag


def main():
    archive, sources, out = sys.argv[1:]
    version = re.match(r"%s-([0-9.]+)-" % NAME, os.path.basename(archive)).group(1)
    with tempfile.TemporaryDirectory() as work:
        package = unpack(archive, os.path.join(work, "package"))
        tree = os.path.join(work, "wheel")
        tag = lay_out(package, sources, tree, version)
        os.makedirs(out, exist_ok=True)
        subprocess.run([sys.executable, "-m", "wheel", "pack", "--dest-dir", out, tree], check=True,
                       stdout=subprocess.DEVNULL)
    print(os.path.join(out, "%s-%s-py3-none-%s.whl" % (NAME, version, tag)))


if __name__ == "__main__":
    main()
