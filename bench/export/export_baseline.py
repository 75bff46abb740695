#!/usr/bin/env python3
"""The export transformation in plain Python, as a baseline: reads a row stream (the column
list, then rows) from FILE and writes the export document to standard output.

    python3 bench/export/export_baseline.py FILE
"""
import json
import sys

BLOCK = 1 << 20


def values(stream):
    decoder = json.JSONDecoder()
    buffer = ""
    while True:
        chunk = stream.read(BLOCK)
        buffer += chunk
        position = 0
        while True:
            while position < len(buffer) and buffer[position] in " \t\r\n":
                position += 1
            try:
                value, end = decoder.raw_decode(buffer, position)
            except json.JSONDecodeError:
                break
            if end == len(buffer) and chunk:
                break  # a number may go on in the next block
            yield value
            position = end
        buffer = buffer[position:]
        if not chunk:
            return


def main():
    dumps = json.JSONEncoder(separators=(",", ":"), sort_keys=True).encode
    write = sys.stdout.write
    with open(sys.argv[1], encoding="utf-8") as stream:
        rows = values(stream)
        columns = next(rows)
        names = [c["name"] for c in columns]
        write('{"columns":' + dumps(names) + '\n,"field_types":' +
              dumps([c["column_type"] for c in columns]) + '\n,"items":[')
        first = True
        for row in rows:
            write(("" if first else ",") + dumps(dict(zip(names, row))) + "\n")
            first = False
        write("]}\n")


if __name__ == "__main__":
    main()
