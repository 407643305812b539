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
    # A long section name stands on a line of its own, its placement on the
    # next.
    named = False
    for line in lines[start:]:
        m = SECTION.match(line)
        p = PLACEMENT.match(line) if named else None
        named = bool(m) and m.group(4) is None
        if m and not named:
            size, obj = int(m.group(3), 16), m.group(4)
        elif p:
            size, obj = int(p.group(2), 16), p.group(3)
        else:
            continue
        if "/xz/" in obj:
            name = obj[obj.rindex("/") + 1:]
            sizes[name] = sizes.get(name, 0) + size
    total = sum(sizes.values())
    parts = ", ".join("%s %d" % (name, sizes[name]) for name in sorted(sizes))
    print("decoder: %d bytes of code and read-only data in the image (%s)" % (total, parts))


if __name__ == "__main__":
    main()
