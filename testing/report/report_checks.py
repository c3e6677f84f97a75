#!/usr/bin/env python3
"""Checks of the report mode's files as other programs read them (run by report_file_checks.h).

  report_checks.py csv FILE ROWS      reads FILE with Python's csv module; prints its rows as JSON
  report_checks.py requests NETLOG    lists the requests a page made (Chromium's --log-net-log)
  report_checks.py colours PNG RGB... counts the pixels of each colour in a screenshot

Each prints what it found on standard output and exits 1 when the check fails.
"""

import csv
import json
import struct
import sys
import zlib

FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def check_csv(path, rows):
    with open(path, newline="", encoding="utf-8") as f:
        data = f.read()
    if not data.endswith("\r\n"):
        print("the file does not end with CRLF")
        return 1
    table = list(csv.reader(data.splitlines(keepends=True), strict=True))
    faults = []
    if len(table) != rows + 1:
        faults.append(f"{len(table) - 1} data rows, not {rows}")
    for number, row in enumerate(table, 1):
        if len(row) != len(table[0]):
            faults.append(f"row {number}: {len(row)} fields, not {len(table[0])}")
        for cell in row:
            if cell.startswith(FORMULA_STARTS):
                faults.append(f"row {number}: a cell starts a formula: {cell!r}")
    print(json.dumps(table))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


def check_requests(path):
    """Requests made for the page itself: those in the page's network partition (file://),
    other than file: and data: URLs. The browser's own background requests are in other
    partitions and are left out."""
    with open(path, encoding="utf-8") as f:
        log = json.load(f)
    start = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
    found = []
    for event in log["events"]:
        params = event.get("params", {})
        if event["type"] != start or "url" not in params:
            continue
        url = params["url"]
        if not params.get("network_isolation_key", "").startswith("file://"):
            continue
        if url.startswith(("file:", "data:")):
            continue
        found.append(url)
    for url in found:
        print(url)
    return 1 if found else 0


def png_pixels(path):
    """The RGB(A) rows of an 8-bit truecolour PNG, unfiltered."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour_type = header[:4]
    if depth != 8 or colour_type not in (2, 6):
        raise ValueError(f"unexpected PNG format: depth {depth}, colour type {colour_type}")
    step = 3 if colour_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - step] if x >= step else 0
            up = previous[x]
            corner = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + pred) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, step, rows


def check_colours(path, wanted):
    width, height, step, rows = png_pixels(path)
    counts = {}
    for line in rows:
        for x in range(0, len(line), step):
            key = line[x:x + 3]
            counts[key] = counts.get(key, 0) + 1
    print(f"{width}x{height}, {len(counts)} colours")
    missing = 0
    for text in wanted:
        rgb = bytes.fromhex(text.lstrip("#"))
        n = counts.get(rgb, 0)
        print(f"#{text.lstrip('#')}: {n} pixels")
        if n < 100:
            missing += 1
    return 1 if missing or len(counts) < 3 else 0


def main():
    kind = sys.argv[1]
    if kind == "csv":
        return check_csv(sys.argv[2], int(sys.argv[3]))
    if kind == "requests":
        return check_requests(sys.argv[2])
    if kind == "colours":
        return check_colours(sys.argv[2], sys.argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
