#!/usr/bin/env python3
"""A Windows console as a person sees it: Wine's console in a terminal run
by tmux, read back from the screen.

    windows_console.py BIN

BIN is a Windows target's bin folder (device-host.exe, the device library,
the Pascal example, win32.jsonl).  The Wine prefix and its server are the
environment's (WINEPREFIX).  Prints a line per case and what the screen
showed when one fails; exits 1 when any did.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1])
SERVER = f"af-console-{os.getpid()}"
passed, failed = [], []


def tmux(*arguments):
    return subprocess.run(["tmux", "-L", SERVER, *arguments], capture_output=True, text=True,
                          encoding="utf-8", errors="replace").stdout


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def quoted(word):
    return "'" + word.replace("'", "'\\''") + "'"


session = 0


def start(*command):
    """A program of BIN under Wine, in a console of its own in a new tmux
    session; then a line that says it ended.  The session before it ends
    after it has begun: a server left with no session ends, and a session
    begun meanwhile would go with it."""
    global session
    session += 1
    words = " ".join(quoted(w) for w in command)
    # Wine's console writes to the terminal in the locale's encoding.
    line = f"cd {quoted(BIN)} && LANG=C.UTF-8 LC_ALL=C.UTF-8 wine {words}; echo '(ended)'; sleep 120"
    tmux("new-session", "-d", "-s", f"case{session}", "-x", "120", "-y", "60", line)
    if session > 1:
        tmux("kill-session", "-t", f"case{session - 1}")


def keys(*names):
    tmux("send-keys", "-t", f"case{session}", *names)


def screen_showing(text, seconds=30):
    screen = ""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        screen = tmux("capture-pane", "-p", "-t", f"case{session}")
        if text in screen:
            break
        time.sleep(0.2)
    return screen


def check(case, screen, wanted=(), unwanted=()):
    missing = [w for w in wanted if w not in screen] + [f"no {u!r}" for u in unwanted if u in screen]
    print(f"{'ok' if not missing else 'FAILED'}: {case}")
    if missing:
        print(f"  wanted {missing}; the screen:\n{screen}")
    (failed if missing else passed).append(case)


# What a terminal would show of escape sequences written as text.
SEQUENCES = ("[?1049h", "[?25l", "[H", "\x1b")


def show():
    start("device-host.exe", "show", "appareil_fictif.dll")
    check("show: the device's names", screen_showing("(ended)"),
          ["DLL programmée en Borland C++", "entrée analogique 0", "température °C", "Relais 3"], ["�"])


def error():
    start("device-host.exe", "show", "absente-é.dll")
    check("an error on standard error", screen_showing("(ended)"), ["device-host: cannot open absente-é.dll"], ["�"])


def watch(folder):
    record = os.path.join(folder, "watched.jsonl")
    lines = open(os.path.join(BIN, "win32.jsonl"), encoding="utf-8").read().splitlines(keepends=True)
    half = len(lines) // 2
    entered = sum('"type":"enter"' in line for line in lines[:half])
    calls = sum('"type":"enter"' in line for line in lines)
    with open(record, "w", encoding="utf-8") as f:
        f.writelines(lines[:half])
    start("device-host.exe", "watch", windows_path(record))
    first = screen_showing(f"{entered} calls")
    check("watch: the panel drawn by escape sequences", first,
          ["Appareil fictif - watching ", f"load 1, {entered} calls", "analog output 0"], SEQUENCES)
    with open(record, "a", encoding="utf-8") as f:
        f.writelines(lines[half:])
    screen = screen_showing(f"load 1, {calls} calls")
    # A finding cut at the console's width is followed by the next one, not
    # by an empty line.
    check("watch: the panel drawn again over itself", screen, [f"load 1, {calls} calls", "_csbstr(\"0\", \"é€\")"],
          [f"load 1, {entered} calls", "\n\n  call ", *SEQUENCES])
    keys("q")
    check("watch: q leaves", screen_showing("(ended)", 10), ["(ended)"])

    with open(record, "w", encoding="utf-8") as f:
        f.writelines(lines[:half])
    start("device-host.exe", "watch", "--plain", windows_path(record))
    screen_showing(f"{entered} calls")
    with open(record, "a", encoding="utf-8") as f:
        f.writelines(lines[half:])
    screen = screen_showing(f"load 1, {calls} calls")
    check("watch --plain: a frame after another", screen, [f"load 1, {entered} calls", f"load 1, {calls} calls"],
          SEQUENCES)
    keys("C-c")
    check("watch --plain: Ctrl-C leaves", screen_showing("(ended)", 10), ["(ended)"])


def pascal():
    if not os.path.exists(os.path.join(BIN, "pascal_example.exe")):
        return
    start("pascal_example.exe")
    check("the Pascal example", screen_showing("(ended)"), ["Appareil fictif\ntempérature °C -11.1\n16777216"], ["�"])


folder = tempfile.mkdtemp(prefix="af-console-")
try:
    show()
    error()
    watch(folder)
    pascal()
finally:
    tmux("kill-server")
    shutil.rmtree(folder, ignore_errors=True)
print(f"{len(passed)} passed, {len(failed)} failed")
sys.exit(1 if failed else 0)
