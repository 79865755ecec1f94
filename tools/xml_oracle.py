#!/usr/bin/env python3
"""Reference reading of an XML file for the document loader's tests.

Parses a file with xml.parsers.expat (the same libexpat the loader uses) and
prints the tree the loader is expected to build, following the loader's rules:
leading white space is skipped before parsing (line numbers count from
there), the whole rest is parsed as the final buffer, each element's text is
its own character data only, run through the whitespace mode (1 collapse,
2 lines, 3 preserve), CDATA sections are copied unchanged.

Usage: xml_oracle.py MODE FILE [MODE FILE ...]

Output, one line per element in document order, each followed by its
attributes:
    E <depth> <start line> <end line> <name> <text>
    A <name> <value>
Strings are the hex of their UTF-8 bytes, "-" when empty. A parse error
prints one line instead: "ERROR <line> <message>" (the tree is not printed).
Given several MODE FILE pairs, each reading is followed by a line "END", so
that one interpreter start serves a whole test.
"""
import sys
import xml.parsers.expat


def hexs(data):
    return data.hex() if data else "-"


class Element:
    def __init__(self, name, attrs, line, depth, state):
        self.name = name
        self.attrs = attrs
        self.start = line
        self.end = 0
        self.depth = depth
        self.state = state
        self.text = bytearray()
        self.children = []


def run_state(state, text, data):
    """Applies the whitespace states to the bytes; returns the new state."""
    for b in data:
        blank = b in (0x20, 0x09)
        brk = b in (0x0A, 0x0D)
        if state == 0:
            if blank or brk:
                continue
            state = 2
        elif state == 1:
            if blank or brk:
                continue
            text.append(0x20)
            state = 2
        elif state == 2:
            if blank or brk:
                state = 1
                continue
        elif state == 3:
            if blank or brk:
                continue
            state = 6
        elif state == 4:
            if blank:
                continue
            if brk:
                state = 5
                continue
            text.append(0x20)
            state = 6
        elif state == 5:
            if blank or brk:
                continue
            text.append(0x0A)
            state = 6
        elif state == 6:
            if blank:
                state = 4
                continue
            if brk:
                state = 5
                continue
        text.append(b)
    return state


def load(mode, raw):
    initial = {1: 0, 2: 3, 3: 7}.get(mode, 0)
    skip = 0
    while skip < len(raw) and raw[skip] in b" \t\n\v\f\r":
        skip += 1
    data = raw[skip:]
    if not data:
        return None, "ERROR 0 empty"

    parser = xml.parsers.expat.ParserCreate()
    parser.ordered_attributes = True
    parser.buffer_text = False
    stack = []
    roots = []
    in_cdata = [False]

    def start(name, attrs):
        pairs = [(attrs[i], attrs[i + 1]) for i in range(0, len(attrs), 2)]
        e = Element(name, pairs, parser.CurrentLineNumber, len(stack), initial)
        if stack:
            stack[-1].children.append(e)
        else:
            roots[:] = [e]
        stack.append(e)

    def end(name):
        e = stack.pop()
        e.end = parser.CurrentLineNumber
        if e.state == 5:
            e.text.append(0x0A)

    def chars(text):
        if not stack:
            return
        e = stack[-1]
        data = text.encode("utf-8")
        if in_cdata[0]:
            e.text.extend(data)
        else:
            e.state = run_state(e.state, e.text, data)

    def cdata_start():
        in_cdata[0] = True

    def cdata_end():
        in_cdata[0] = False

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = chars
    parser.StartCdataSectionHandler = cdata_start
    parser.EndCdataSectionHandler = cdata_end
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError as err:
        return None, "ERROR %d %s" % (err.lineno, xml.parsers.expat.ErrorString(err.code))
    return (roots[0] if roots else None), None


def dump(root):
    out = []
    todo = [root]
    while todo:
        e = todo.pop()
        out.append("E %d %d %d %s %s" % (e.depth, e.start, e.end, hexs(e.name.encode("utf-8")), hexs(bytes(e.text))))
        for name, value in e.attrs:
            out.append("A %s %s" % (hexs(name.encode("utf-8")), hexs(value.encode("utf-8"))))
        todo.extend(reversed(e.children))
    return out


def read_one(mode, path):
    with open(path, "rb") as f:
        raw = f.read()
    root, error = load(mode, raw)
    if error:
        print(error)
    elif root is not None:
        print("\n".join(dump(root)))


def main():
    args = sys.argv[1:]
    if not args or len(args) % 2 != 0:
        sys.stderr.write(__doc__)
        return 2
    several = len(args) > 2
    for i in range(0, len(args), 2):
        read_one(int(args[i]), args[i + 1])
        if several:
            print("END")
    return 0


if __name__ == "__main__":
    sys.exit(main())
