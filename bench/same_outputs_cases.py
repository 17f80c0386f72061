#!/usr/bin/env python3
"""Turns a generated catchment into one of the cases of same_outputs.sh, in place.

    same_outputs_cases.py <case> <catchment folder>
    same_outputs_cases.py check <case> <run folder> <console>...

The second form looks at a run of the case's chain (its folder and consoles) for what the case
claims, prints it in a line, and ends with 1 when it is not there.

The cases (each changes the three control files alike, so that the chain of runs holds):
  periodic  ice_firn, lake_codes, RelCellArea, slope_angle and slope_aspect read anew during the
            run: monthly (on days 1, 11, 21, 6 and 16) in daily steps, daily (at hours 1, 13, 24,
            5 and 9) in hourly ones. The files alternate between two contents, the changed one
            first: the glacier's lower firn turned to ice and its lowest ice melted away, the lake's
            shore (depth below 2.5 m) fallen dry, the cell areas' gradient turned from north-south
            to west-east, the slopes halved and turned by 90 degrees.
  deep-lake the lake widened to the cells of subbasin 2 within 800 m of its middle and deepened to
            20 m there (1 m at the shore), its ground at the water surface: initialisation 2
            lowers it by up to 20 m at set-up.
  plain     neither lake nor glacier: ice_firn and lake_codes left out of the standard grids and
            the lake model switched off.
Deterministic: the same folder gives the same files.
"""
import array
import math
import re
import struct
import sys
from pathlib import Path

CONTROL_FILES = ("catchment_observed.cntrl", "catchment.cntrl", "catchment_restart.cntrl")


class Grid:
    """A binary grid: 12 float32 header values (columns, rows, corner, cell size, nodata and the
    statistics of the valid cells), then the rows, the top row first."""

    def __init__(self, path):
        data = Path(path).read_bytes()
        self.header = list(struct.unpack("<12f", data[:48]))
        self.values = array.array("f")
        self.values.frombytes(data[48:])
        self.columns, self.rows = int(self.header[0]), int(self.header[1])
        self.cellsize, self.nodata = self.header[4], self.header[5]

    def copy(self):
        other = object.__new__(Grid)
        other.__dict__.update(self.__dict__)
        other.header = list(self.header)
        other.values = array.array("f", self.values)
        return other

    def at(self, row, column):
        return self.values[row * self.columns + column]

    def set(self, row, column, value):
        self.values[row * self.columns + column] = value

    def cells(self):
        for row in range(self.rows):
            for column in range(self.columns):
                yield row, column

    def write(self, path):
        valid = [v for v in self.values if v > self.nodata + 1]
        count = len(valid)
        total = math.fsum(valid)
        mean = total / count if count else self.nodata
        spread = (math.sqrt(max(0.0, math.fsum((v - mean) ** 2 for v in valid) / (count - 1)))
                  if count > 2 else 0.0)
        self.header[6:12] = [count, min(valid, default=0), max(valid, default=0), total, mean,
                             spread]
        Path(path).write_bytes(struct.pack("<12f", *self.header) + self.values.tobytes())


def edit_controls(folder, edit):
    for name in CONTROL_FILES:
        path = folder / name
        text = path.read_text()
        changed = edit(text)
        if changed == text:
            sys.exit(f"{path}: the case's change found nothing to change")
        path.write_text(changed)


def replace_line(text, start, line):
    """The line that begins with start becomes line."""
    changed, count = re.subn(r"(?m)^" + re.escape(start) + r".*$", line, text)
    if count != 1:
        sys.exit(f"not exactly one line begins with '{start}'")
    return changed


def model_time(folder):
    """Start and end (year, month, day) of the observed run, which spans all the data, and
    whether its steps are days."""
    lines = (folder / "catchment_observed.cntrl").read_text().splitlines()
    at = lines.index("[model_time]")
    v = [int(line.split()[0]) for line in lines[at + 1:at + 9]]
    return (v[3], v[2], v[1]), (v[7], v[6], v[5]), v[0] == 24


def units(folder, daily):
    """(year, month, day) of the first day of every re-read unit the data span: months in daily
    steps, days in hourly ones, in order."""
    (year, month, day), end, _ = model_time(folder)
    if daily:
        day = 1
    result = []
    while (year, month, day) <= end:
        result.append((year, month, day))
        if daily:
            year, month = (year + 1, 1) if month == 12 else (year, month + 1)
        else:
            length = [31, 29 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 28,
                      31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1]
            day += 1
            if day > length:
                day = 1
                year, month = (year + 1, 1) if month == 12 else (year, month + 1)
    return result


def write_periodic(folder, name, position, daily, changed, original):
    """The stamped files of a grid read anew at position of every unit: the changed content in
    the first unit and every second one after it, the original in the others."""
    for k, (year, month, day) in enumerate(units(folder, daily)):
        stamp = (f"{year:04d}{month:02d}{position:02d}24" if daily
                 else f"{year:04d}{month:02d}{day:02d}{position:02d}")
        (changed if k % 2 == 0 else original).write(folder / f"{name}_{stamp}")


def slope_grids(dem, zones):
    """Slope and aspect, degrees, from the central differences of the four neighbours (the cell
    itself where a neighbour lies outside the grid), on the catchment cells."""
    angle, aspect = zones.copy(), zones.copy()
    for row, column in zones.cells():
        if zones.at(row, column) <= zones.nodata + 1:
            continue

        def z(r, c):
            inside = 0 <= r < dem.rows and 0 <= c < dem.columns and dem.at(r, c) > dem.nodata + 1
            return dem.at(r, c) if inside else dem.at(row, column)

        g = (z(row, column + 1) - z(row, column - 1)) / (2 * dem.cellsize)
        h = (z(row - 1, column) - z(row + 1, column)) / (2 * dem.cellsize)
        angle.set(row, column, math.degrees(math.atan(math.hypot(g, h))))
        if g == 0:
            facing = 180.0 if h > 0 else 0.0
        else:
            facing = 180.0 - math.degrees(math.atan(h / g)) + math.copysign(90.0, g)
        aspect.set(row, column, facing)
    return angle, aspect


def periodic(folder):
    _, _, daily = model_time(folder)
    zones = Grid(folder / "zones.grd")
    dem = Grid(folder / "dem.grd")
    inside = [(r, c) for r, c in zones.cells() if zones.at(r, c) > zones.nodata + 1]

    # The glacier in late summer: the lower half of the firn bared to ice, the lowest 40 % of
    # the ice melted away.
    ice = Grid(folder / "ice_firn.grd")
    summer = ice.copy()
    firn = sorted(dem.at(r, c) for r, c in inside if ice.at(r, c) == 2)
    bare = sorted(dem.at(r, c) for r, c in inside if ice.at(r, c) == 1)
    for r, c in inside:
        if ice.at(r, c) == 2 and dem.at(r, c) < firn[len(firn) // 2]:
            summer.set(r, c, 1)
        elif ice.at(r, c) == 1 and dem.at(r, c) < bare[len(bare) * 2 // 5]:
            summer.set(r, c, ice.nodata)

    # The lake at low water: its shore falls dry.
    lakes = Grid(folder / "lake_codes.grd")
    depth = Grid(folder / "max_ponding.grd")
    low = lakes.copy()
    for r, c in inside:
        if lakes.at(r, c) >= 1 and depth.at(r, c) < 2.5:
            low.set(r, c, -1)

    # Relative cell areas within 2 % of 1, falling from north to south, then from west to east.
    area, turned = zones.copy(), zones.copy()
    for r, c in inside:
        area.set(r, c, 1 + 0.04 * (0.5 - r / (zones.rows - 1)))
        turned.set(r, c, 1 + 0.04 * (0.5 - c / (zones.columns - 1)))
    area.write(folder / "rel_cell_area.grd")

    angle, aspect = slope_grids(dem, zones)
    angle.write(folder / "slope.grd")
    aspect.write(folder / "aspect.grd")
    gentle, rotated = angle.copy(), aspect.copy()
    for r, c in inside:
        gentle.set(r, c, angle.at(r, c) / 2)
        rotated.set(r, c, (aspect.at(r, c) + 90) % 360)

    # Positions: days of the month in daily steps, hours of the day in hourly ones.
    unit = "M" if daily else "D"
    positions = {"ice_firn": 1, "slope_angle": 6, "slope_aspect": 16, "lake_codes": 11,
                 "RelCellArea": 21} if daily else {
        "ice_firn": 1, "slope_angle": 5, "slope_aspect": 9, "lake_codes": 13, "RelCellArea": 24}
    write_periodic(folder, "ice_firn.grd", positions["ice_firn"], daily, summer, ice)
    write_periodic(folder, "lake_codes.grd", positions["lake_codes"], daily, low, lakes)
    write_periodic(folder, "rel_cell_area.grd", positions["RelCellArea"], daily, turned, area)
    write_periodic(folder, "slope.grd", positions["slope_angle"], daily, gentle, angle)
    write_periodic(folder, "aspect.grd", positions["slope_aspect"], daily, rotated, aspect)

    when = "of every month" if daily else "of every day"
    at = "day" if daily else "hour"

    def edit(text):
        text = replace_line(text, "8       grids read at the start",
                            "11      grids read at the start")
        text = replace_line(
            text, "ice_firn.grd ice_firn 0",
            f"ice_firn.grd ice_firn 0 periodicity = 1 {unit} {positions['ice_firn']}    "
            f"glacier cells, anew at {at} {positions['ice_firn']} {when}")
        text = replace_line(
            text, "lake_codes.grd lake_codes 0",
            f"lake_codes.grd lake_codes 0 periodicity = 1 {unit} {positions['lake_codes']}    "
            f"lake 1, anew at {at} {positions['lake_codes']} {when}")
        added = "".join(
            f"\n{file} {grid} 0 periodicity = 1 {unit} {positions[grid]}    {what}, anew at "
            f"{at} {positions[grid]} {when}"
            for file, grid, what in (("rel_cell_area.grd", "RelCellArea", "relative cell area"),
                                     ("slope.grd", "slope_angle", "slope, degrees"),
                                     ("aspect.grd", "slope_aspect", "aspect, degrees")))
        return re.sub(r"(?m)^(max_ponding\.grd max_ponding_storage 0.*)$",
                      lambda m: m.group(1) + added, text)

    edit_controls(folder, edit)


def deep_lake(folder):
    zones = Grid(folder / "zones.grd")
    dem = Grid(folder / "dem.grd")
    lakes = Grid(folder / "lake_codes.grd")
    depth = Grid(folder / "max_ponding.grd")
    middle = max((depth.at(r, c), -r, -c) for r, c in depth.cells()
                 if lakes.at(r, c) >= 1)
    r0, c0 = -middle[1], -middle[2]
    surface = dem.at(r0, c0)
    radius = 800.0
    for r, c in zones.cells():
        if zones.at(r, c) != 2:
            continue
        distance = math.hypot(r - r0, c - c0) * zones.cellsize
        if distance > radius:
            continue
        lakes.set(r, c, 1)
        depth.set(r, c, 1 + 19 * (1 - distance / radius))
        dem.set(r, c, surface)
    lakes.write(folder / "lake_codes.grd")
    depth.write(folder / "max_ponding.grd")
    dem.write(folder / "dem.grd")

    def edit(text):
        return replace_line(text, "2       initialization: the ground lowered",
                            "2       initialization: the ground lowered by up to 20 m")

    edit_controls(folder, edit)


def plain(folder):
    def edit(text):
        text = replace_line(text, "8       grids read at the start",
                            "6       grids read at the start")
        text = re.sub(r"(?m)^(ice_firn|lake_codes)\.grd \1 0.*\n", "", text)
        return replace_line(text, "1       lakes on", "0       lakes off")

    edit_controls(folder, edit)


def check_periodic(folder, consoles):
    """Every periodic grid read anew at least twice in every run of the chain."""
    counts = []
    for console in consoles:
        text = console.read_text(errors="replace")
        for stem in ("ice_firn.grd", "lake_codes.grd", "rel_cell_area.grd", "slope.grd",
                     "aspect.grd"):
            count = len(re.findall(r"(?m)^reading " + re.escape(stem) + r"_\d{10} ", text))
            if count < 2:
                return False, f"{console.name}: {stem} read anew {count} times"
            counts.append(count)
    return True, f"the five grids read anew {min(counts)} to {max(counts)} times a run"


def check_deep_lake(folder, consoles):
    """The lake's table runs from the water surface of the elevation model down to its floor,
    20 m lower: the ground was lowered (without it the table would start 20 m above)."""
    dem, lakes = Grid(folder / "dem.grd"), Grid(folder / "lake_codes.grd")
    surfaces = {dem.values[i] for i, code in enumerate(lakes.values) if code >= 1}
    table = (folder / "W_V_Table_01.dat").read_text().split("\n")[2:]
    levels = [float(line.split()[0]) for line in table if line.strip()]
    if len(surfaces) != 1:
        return False, f"the lake cells' elevations are not one level: {sorted(surfaces)[:3]}"
    surface = surfaces.pop()
    if abs(levels[0] - surface) > 0.01 or levels[-1] > surface - 19.5:
        return False, (f"W_V_Table_01.dat runs from {levels[0]} m to {levels[-1]} m, the water "
                       f"surface is {surface} m")
    cells = sum(1 for code in lakes.values if code >= 1)
    return True, (f"a lake of {cells} cells, its ground lowered: the level/volume table runs "
                  f"from the surface, {levels[0]} m, down to {levels[-1]} m")


def check_plain(folder, consoles):
    """No glacier and no lake in any run, and no lake table written."""
    for console in consoles:
        text = console.read_text(errors="replace")
        for line in ("ice-grid not found in memory", "no LAKE-grid was found in soil_model",
                     "no LAKE-grid was found in routing_model"):
            if line not in text:
                return False, f"{console.name} lacks '{line}'"
    if (folder / "W_V_Table_01.dat").exists():
        return False, "a lake table was written"
    return True, "without glacier and lake in every run"


CASES = {"periodic": (periodic, check_periodic), "deep-lake": (deep_lake, check_deep_lake),
         "plain": (plain, check_plain)}

if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] in CASES:
        CASES[sys.argv[1]][0](Path(sys.argv[2]))
    elif len(sys.argv) >= 5 and sys.argv[1] == "check" and sys.argv[2] in CASES:
        holds, found = CASES[sys.argv[2]][1](Path(sys.argv[3]), [Path(p) for p in sys.argv[4:]])
        print(found if holds else "NOT AS CLAIMED: " + found)
        sys.exit(0 if holds else 1)
    else:
        sys.exit(__doc__)
