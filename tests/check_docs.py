"""The console examples of a package's documents, run where a user runs
them, from the root of the unpacked package:

    check_docs.py ROOT MARKDOWN...

Each ```console block holds commands, each on a line that starts with "$ "
(with the lines of a here-document it opens), and after each command what it
prints.  Each runs in bash in ROOT, with Debian's tools first on the PATH.
What a command prints must be what the block shows, but for the spaces that
end a line, which a Markdown file does not keep.
"""
import os
import re
import subprocess
import sys

root = sys.argv[1]
environment = dict(os.environ, PATH="/usr/bin:/bin", LC_ALL="C.UTF-8")


def examples(text):
    """(command, expected output) of every console block of a Markdown text."""
    for block in re.findall(r"^```console\n(.*?)^```$", text, re.M | re.S):
        lines = block.splitlines()
        at = 0
        while at < len(lines):
            if not lines[at].startswith("$ "):
                raise ValueError("a console block's output before any command: %r" % lines[at])
            command = [lines[at][2:]]
            at += 1
            here = re.search(r"<<'?(\w+)'?", command[0])
            if here:
                while at < len(lines) and lines[at] != here.group(1):
                    command.append(lines[at])
                    at += 1
                command.append(lines[at])
                at += 1
            output = []
            while at < len(lines) and not lines[at].startswith("$ "):
                output.append(lines[at])
                at += 1
            yield "\n".join(command) + "\n", output


def shown(lines):
    return [line.rstrip() for line in lines]


failures = []
count = 0
for markdown in sys.argv[2:]:
    for command, expected in examples(open(markdown, encoding="utf-8").read()):
        count += 1
        run = subprocess.run(["bash", "-c", command], cwd=root, env=environment, capture_output=True, text=True,
                             timeout=120)
        got = shown(run.stdout.splitlines())
        if got != shown(expected):
            failures.append("%s: %s\nprinted:\n%s\nthe docs show:\n%s\n%s" % (
                markdown, command, "\n".join(got), "\n".join(expected), run.stderr))
if count == 0:
    failures.append("no console example in %s" % ", ".join(sys.argv[2:]))
for failure in failures:
    print(failure)
print("%d examples run in %s" % (count, root))
sys.exit(1 if failures else 0)
