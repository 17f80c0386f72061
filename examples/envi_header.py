#!/usr/bin/env python3
"""Writes <grid>.hdr beside each binary grid named, so that GDAL and QGIS open the grid.

The grid's 12 header values (48 bytes of little-endian float32) are skipped: columns, rows, x and
y of the lower-left corner, cell size, nodata, then the count, minimum, maximum, sum, mean and
standard deviation of the valid cells. The rows follow, the top row first.

    envi_header.py out/temperature_0101.mit [...]
"""
import struct
import sys

for grid in sys.argv[1:]:
    with open(grid, "rb") as f:
        columns, rows, x, y, cell, nodata = struct.unpack("<12f", f.read(48))[:6]
    top = y + rows * cell
    with open(grid + ".hdr", "w") as f:
        f.write(
            "ENVI\n"
            f"samples = {int(columns)}\n"
            f"lines = {int(rows)}\n"
            "bands = 1\n"
            "header offset = 48\n"
            "file type = ENVI Standard\n"
            "data type = 4\n"
            "interleave = bsq\n"
            "byte order = 0\n"
            f"map info = {{Arbitrary, 1, 1, {x!r}, {top!r}, {cell!r}, {cell!r}}}\n"
            f"data ignore value = {nodata!r}\n"
        )
