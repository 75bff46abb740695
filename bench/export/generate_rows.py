#!/usr/bin/env python3
"""Writes an export row stream of about SIZE megabytes: the column list, then one row per line.

Rows mix integers, doubles in several spellings, texts with escapes and non-ASCII characters,
booleans, nulls and nested objects. The same size gives the same bytes, so runs compare.

    python3 bench/export/generate_rows.py SIZE_IN_MB OUT_FILE
"""
import json
import random
import sys

TEXTS = ["plain words", "tab\there", "quote \" and back\\slash", "naïve café", "Ünïcödé ✓",
         "line\nbreak", "日本語のテキスト", "<tag> & 'apos'"]
COLUMNS = [("id", "number"), ("price", "number"), ("name", "string"), ("active", "boolean"),
           ("note", "string"), ("meta", "object"), ("count", "number")]
ROWS_PER_BLOCK = 4096


def templates(rng):
    out = []
    for _ in range(991):
        value = rng.uniform(-1e6, 1e6) * 10 ** rng.randint(-8, 8)
        price = rng.choice(["{:.17g}", "{!r}", "{:.6E}", "{:.2f}"]).format(value)
        name = json.dumps(rng.choice(TEXTS) + " " + str(rng.randint(0, 10 ** 6)),
                          ensure_ascii=rng.random() < 0.3)
        meta = json.dumps({"zone": rng.choice(TEXTS), "dims": [rng.randint(0, 99), rng.random()],
                           "ok": rng.random() < 0.5}, ensure_ascii=False, separators=(",", ":"))
        note = "null" if rng.random() < 0.7 else json.dumps(rng.choice(TEXTS))
        row = ["%d", price, name, rng.choice(["true", "false"]), note, meta,
               str(rng.randint(-2 ** 53, 2 ** 53))]
        out.append("[" + ",".join(part if i == 0 else part.replace("%", "%%")
                                  for i, part in enumerate(row)) + "]")
    return out


def main():
    size = int(float(sys.argv[1]) * 1_000_000)
    rng = random.Random(20261215)
    shapes = templates(rng)
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        head = json.dumps([{"name": n, "column_type": t} for n, t in COLUMNS]) + "\n"
        written = out.write(head)
        next_id = 0
        while written < size:
            block = "\n".join(shapes[(next_id + i) % len(shapes)] % (next_id + i)
                              for i in range(ROWS_PER_BLOCK)) + "\n"
            next_id += ROWS_PER_BLOCK
            written += len(block.encode("utf-8"))
            out.write(block)


if __name__ == "__main__":
    main()
