#!/usr/bin/env python3
"""The library's folders read top to bottom: each includes only folders below it, so no two
folders include each other. The session group sits beside the library and reaches into it
only through the internal interface and the platform's clock; the loop pieces it shares with
the simulator (event_loop/) include no library folder at all.

    include_order_test.py SOURCE_DIR
"""
import pathlib
import re
import sys

# Top to bottom; a folder may include itself and any folder after it.
LAYERS = ["session", "protocol", "requests", "transport", "wire", "internal_interface", "platform"]
# Folders outside the layers, with the library folders each may include.
BESIDE = {"group": ["internal_interface", "platform", "event_loop"], "event_loop": []}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]+"', re.MULTILINE)


def allowed_folders(folder):
    if folder in BESIDE:
        return set(BESIDE[folder]) | {folder}
    return set(LAYERS[LAYERS.index(folder):])


def violations(root):
    known = set(LAYERS) | set(BESIDE)
    found = []
    for folder in sorted(known):
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".h", ".cpp", ".c"):
                continue
            for included in INCLUDE.findall(path.read_text()):
                if included in known and included not in allowed_folders(folder):
                    found.append(f"{path.relative_to(root)} includes {included}/")
    return found


def main():
    found = violations(pathlib.Path(sys.argv[1]))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} includes go up or sideways; the order is {' > '.join(LAYERS)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
