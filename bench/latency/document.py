#!/usr/bin/env python3
"""Writes a source document {"items":[...]} of about SIZE kilobytes, of the same items as the
load-data benchmark's (bench/load_data/generate.py writes whole blocks of 4096 items, too many
for a small document).

    python3 bench/latency/document.py SIZE_IN_KB OUT_FILE
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "load_data"))
from generate import templates  # noqa: E402


def main() -> None:
    size = int(float(sys.argv[1]) * 1000)
    shapes = templates(random.Random(20261215))
    items = []
    written = len('{"items":[\n') + len("\n]}\n")
    while written < size:
        items.append(shapes[len(items) % len(shapes)] % len(items))
        written += len(items[-1].encode("utf-8")) + 2
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.write('{"items":[\n' + ",\n".join(items) + "\n]}\n")


if __name__ == "__main__":
    main()
