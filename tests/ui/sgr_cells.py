#!/usr/bin/env python3
"""Reads `tmux capture-pane -p -e` output on stdin and prints, for each token given on the
command line, the attributes of the token's first character: "TOKEN fg bg bold" (fg and bg
are 30-37 / 40-47 or "def")."""
import re
import sys

state = {"fg": "def", "bg": "def", "bold": 0}
found = {}
sgr = re.compile(r"\x1b\[([0-9;]*)m")


def apply(params):
    codes = [int(p) for p in params.split(";") if p != ""] or [0]
    for c in codes:
        if c == 0:
            state.update(fg="def", bg="def", bold=0)
        elif c == 1:
            state["bold"] = 1
        elif c == 22:
            state["bold"] = 0
        elif 30 <= c <= 37:
            state["fg"] = str(c)
        elif c == 39:
            state["fg"] = "def"
        elif 40 <= c <= 47:
            state["bg"] = str(c)
        elif c == 49:
            state["bg"] = "def"


for raw in sys.stdin.read().split("\n"):
    text, attrs, pos = "", [], 0
    while pos < len(raw):
        m = sgr.match(raw, pos)
        if m:
            apply(m.group(1))
            pos = m.end()
            continue
        text += raw[pos]
        attrs.append(dict(state))
        pos += 1
    for token in sys.argv[1:]:
        i = text.find(token)
        if i >= 0 and token not in found:
            a = attrs[i]
            found[token] = "%s %s %s %d" % (token, a["fg"], a["bg"], a["bold"])
for token in sys.argv[1:]:
    print(found.get(token, token + " missing"))
