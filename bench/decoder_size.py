#!/usr/bin/python3
"""Prints the decoder's share of an image: the code and read-only data that
the objects of xz/ put in it, read off the image's link map.

    decoder_size.py MAP
"""

import re
import sys

SECTION = re.compile(r"^ (\.(?:text|rodata)\S*)(?:\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+))?$")
PLACEMENT = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)$")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: decoder_size.py MAP")
    lines = open(sys.argv[1]).read().split("\n")
    # Only what was placed: the map lists the discarded sections first.
    start = lines.index("Linker script and memory map")
    sizes = {}
    pending = None
    for line in lines[start:]:
        m = SECTION.match(line)
        if m:
            pending = m.group(1)
            if m.group(4) is None:
                continue
            size, obj = int(m.group(3), 16), m.group(4)
        else:
            p = PLACEMENT.match(line) if pending else None
            pending = None
            if not p:
                continue
            size, obj = int(p.group(2), 16), p.group(3)
        pending = None
        if "/xz/" in obj:
            name = obj[obj.rindex("/") + 1:]
            sizes[name] = sizes.get(name, 0) + size
    total = sum(sizes.values())
    parts = ", ".join("%s %d" % (name, sizes[name]) for name in sorted(sizes))
    print("decoder: %d bytes of code and read-only data in the image (%s)" % (total, parts))


if __name__ == "__main__":
    main()
