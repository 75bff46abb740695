#!/usr/bin/env python3
"""Writes a source document {"items":[...]} of about SIZE bytes for the load-data benchmark.

Items mix integers, doubles in several spellings, strings with escapes and non-ASCII text,
booleans, nulls and nested objects. The output is the same for the same size, so runs compare.

    python3 bench/load_data/generate.py SIZE_IN_MB OUT_FILE
"""
import json
import random
import sys

TEXTS = ["plain words", "tab\there", "quote \" and back\\slash", "naïve café", "Ünïcödé ✓",
         "line\nbreak", "日本語のテキスト", "emoji 😀 pair", "<tag> & 'apos'", "control \u0001"]
SPELLINGS = ["{:.17g}", "{!r}", "{:.6E}", "{:.3f}"]
ITEMS_PER_BLOCK = 4096


def templates(rng):
    """Item texts with a placeholder for the id, so that a big file is cheap to write."""
    out = []
    for _ in range(997):
        value = rng.uniform(-1e6, 1e6) * 10 ** rng.randint(-8, 8)
        price = rng.choice(SPELLINGS).format(value)
        name = json.dumps(rng.choice(TEXTS) + " " + str(rng.randint(0, 10 ** 6)), ensure_ascii=rng.random() < 0.3)
        nested = json.dumps({"zone": rng.choice(TEXTS), "dims": [rng.randint(0, 99), rng.random()],
                             "ok": rng.random() < 0.5}, ensure_ascii=False, separators=(",", ":"))
        active = "true" if rng.random() < 0.5 else "false"
        note = "null" if rng.random() < 0.7 else json.dumps(rng.choice(TEXTS))
        count = rng.randint(-2 ** 53, 2 ** 53)
        out.append('{"id":%d,"price":' + price + ',"name":' + name.replace("%", "%%") + ',"active":' +
                   active + ',"note":' + note.replace("%", "%%") + ',"count":' + str(count) +
                   ',"meta":' + nested.replace("%", "%%") + '}')
    return out


def main():
    size = int(float(sys.argv[1]) * 1_000_000)
    rng = random.Random(20261215)
    shapes = templates(rng)
    written, next_id = 0, 0
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        written += out.write('{"items":[\n')
        first = True
        while written < size:
            block = []
            for _ in range(ITEMS_PER_BLOCK):
                block.append(shapes[next_id % len(shapes)] % next_id)
                next_id += 1
            text = (",\n" if not first else "") + ",\n".join(block)
            first = False
            written += len(text.encode("utf-8"))
            out.write(text)
        out.write("\n]}\n")


if __name__ == "__main__":
    main()
