#!/usr/bin/python3
"""Readers of the model's outputs into pandas tables and numpy arrays.

    read_sta(path)           a zone-statistics file (.sta) as a dated table, a column per zone
    read_routed(path)        routed_discharge.sta: the discharge table and the efficiency tables
    read_grid(path)          a grid as the model reads it, binary (.grd, .mit, .sum, ...) or
                             ASCII (ncols ...), as an array and its header
    read_table(path)         a reservoir or abstraction table (reservoir_1.txt, abstraction_4.txt)
    control_sections(path)   the sections of a control file as the model read them (its
                             preprocessed copy, symbols replaced and comments cut)

Every dated table is indexed by the start of the interval each line covers: a daily line dated
2001 1 1 24 (the step that ends at hour 24 of 1 January) covers 1 January, a line of a 30-day sum
dated 2001 1 30 24 covers 1 to 30 January, an hourly line dated 2001 1 1 1 the first hour. The
columns are the zone codes as text ("1", "2", ...) and "tot_average", the area-weighted mean of
the catchment.

Run with the distribution's /usr/bin/python3 (numpy and pandas from python3-pandas). Run as a
script, it prints a line for every statistics file, grid and table it reads from an output
folder (examples/catchment/out by default), whatever the catchment and its step:

    /usr/bin/python3 examples/read_outputs.py [output folder]
"""
import argparse
import os
import struct

import numpy as np
import pandas as pd

NODATA_MARGIN = 1.0  # a grid cell counts when its value lies above nodata + 1


def _dated(frame):
    """Replaces the YY, MM, DD, HH columns by an index of the start of each line's interval. A
    file of a single line is taken as a day when it is dated at hour 24, else as an hour."""
    if frame.empty:
        frame = frame.drop(columns=["YY", "MM", "DD", "HH"])
        frame.index = pd.DatetimeIndex([], name="start")
        return frame
    end = pd.to_datetime(
        dict(year=frame["YY"], month=frame["MM"], day=frame["DD"])
    ) + pd.to_timedelta(frame["HH"], unit="h")
    if len(end) > 1:
        step = end.diff().iloc[1:].min()
    else:
        step = pd.Timedelta(hours=24 if int(frame["HH"].iloc[0]) == 24 else 1)
    frame = frame.drop(columns=["YY", "MM", "DD", "HH"])
    frame.index = pd.DatetimeIndex(end - step, name="start")
    return frame


def _header(path):
    with open(path) as f:
        names = [n.strip('"') for n in f.readline().rstrip("\n").split("\t")]
        description = f.readline().rstrip("\n")
        shares = f.readline().rstrip("\n").split("\t")[4:]
    return names, description, shares


def _data_lines(path, skip):
    """The lines after the header that begin with a year: the data, not the tables after it."""
    with open(path) as f:
        lines = f.read().splitlines()[skip:]
    data = []
    for line in lines:
        if not line[:1].isdigit():
            break
        data.append(line)
    return data, lines[len(data):]


def _frame(lines, names):
    rows = [line.split("\t") for line in lines]
    if not rows:
        return pd.DataFrame({name: pd.Series(dtype=float) for name in names})
    frame = pd.DataFrame(rows, columns=names[: len(rows[0])])
    frame = frame.apply(lambda column: pd.to_numeric(column.str.strip()))
    for name in ("YY", "MM", "DD", "HH"):
        frame[name] = frame[name].astype(int)
    return frame


def read_sta(path):
    """A .sta file as a table indexed by the interval start; attrs hold the description and the
    area share of every zone."""
    names, description, shares = _header(path)
    lines, _ = _data_lines(path, 3)
    table = _dated(_frame(lines, names))
    table.attrs["description"] = description
    table.attrs["shares"] = dict(zip(names[4:], (float(s) for s in shares)))
    return table


def read_routed(path):
    """routed_discharge.sta: (discharge, efficiencies). discharge is dated like read_sta (mm per
    step over the area each subbasin drains); efficiencies maps the table names "lin. R-square"
    (the Nash-Sutcliffe efficiency), "log. R-square" (the same of the logarithms),
    "coeff.var.lin" and "coeff.var.log" to tables indexed by the time shift in steps (-10..10),
    a column per subbasin."""
    names, description, shares = _header(path)
    lines, rest = _data_lines(path, 3)
    discharge = _dated(_frame(lines, names))
    discharge.attrs["description"] = description
    discharge.attrs["shares"] = dict(zip(names[4:], (float(s) for s in shares)))
    codes = names[4:]
    rows = {}
    for line in rest:
        fields = line.split("\t")
        if len(fields) < 3 or line.startswith("-"):
            continue
        name = fields[0].lower()
        name = name.replace("r-square", "R-square")
        rows.setdefault(name, []).append([int(fields[1])] + [float(v) for v in fields[2:]])
    efficiencies = {}
    for name, values in rows.items():
        table = pd.DataFrame(values, columns=["shift"] + codes[: len(values[0]) - 1])
        efficiencies[name] = table.set_index("shift")
    return discharge, efficiencies


GRID_KEYS = ("columns", "rows", "x", "y", "cellsize", "nodata",
             "count", "minimum", "maximum", "sum", "mean", "std")


def read_grid(path):
    """A grid in either format the model reads: (values, header). values is a float32 array of
    rows x columns, the top row first, nodata cells (at or below nodata + 1) as NaN. A binary
    grid's header holds its 12 header values by name; an ASCII grid, which the model tells by
    "ncol" (lower case) as its first four characters, has six "keyword number" lines (columns,
    rows, x and y of the lower-left corner, cell size, nodata, whatever the keywords) and then
    the values, so its header holds those six alone."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:4] == b"ncol":
        words = raw.decode("ascii", errors="replace").split()
        header = {}
        for key, number in zip(GRID_KEYS[:6], words[1:12:2]):
            header[key] = float(np.float32(number))
        if len(header) < 6:
            raise ValueError(f"{path}: an ASCII grid needs six header lines, it has fewer")
        columns, rows = int(header["columns"]), int(header["rows"])
        cells = words[12:12 + max(rows, 0) * max(columns, 0)]
        if columns < 1 or rows < 1 or len(cells) < rows * columns:
            raise ValueError(f"{path}: an ASCII grid of {columns} x {rows} cells, but only "
                             f"{len(cells)} values")
        values = np.array(cells, dtype=np.float64).astype(np.float32)
    else:
        if len(raw) < 48:
            raise ValueError(f"{path}: too short for a binary grid's 48-byte header")
        header = dict(zip(GRID_KEYS, struct.unpack("<12f", raw[:48])))
        # A NaN or absurd header is no size at all.
        fits = header["columns"] * header["rows"] < len(raw)
        columns, rows = (int(header["columns"]), int(header["rows"])) if fits else (0, 0)
        if not (0 < columns and 0 < rows and 48 + 4 * rows * columns <= len(raw)):
            hint = (" (an ASCII grid begins with \"ncols\" in lower case)"
                    if raw[:1].isalpha() else "")
            raise ValueError(f"{path}: not a grid the model reads: read as binary, its header "
                             f"says {header['columns']:g} x {header['rows']:g} cells, which "
                             f"{len(raw)} bytes do not hold{hint}")
        values = np.frombuffer(raw, dtype="<f4", count=rows * columns, offset=48)
    values = values.reshape(rows, columns).astype(np.float32)
    values = np.where(values > header["nodata"] + NODATA_MARGIN, values, np.nan)
    return values, header


def read_table(path):
    """A reservoir or abstraction table: three header lines, then a tab-separated line per
    step. The reservoir's header is the column names, the element's name and the names again
    (W[m], A[m2], V[m3], then each flow as m3, mm and m3s); the abstraction's is its name, the
    column names (its discharge as "m^3/s") and a line of dashes."""
    with open(path) as f:
        header = [f.readline().rstrip("\n") for _ in range(3)]
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    names = next(line for line in header if line.startswith("YY")).split("\t")
    title = next(line for line in header if not line.startswith("YY")).strip()
    frame = _frame(["\t".join(r) for r in rows], names)
    table = _dated(frame)
    table.attrs["title"] = title
    return table


def control_sections(path):
    """The sections of a control file as the model read them: the preprocessed copy beside it
    (the name with its extension replaced by ".$$$", written by every run) as a dict from the
    section name to its lines as the copy holds them. Read the control file
    itself when no run has written the copy yet (symbols then stay unreplaced)."""
    stem, extension = os.path.splitext(path)
    copy = (stem if extension else path) + ".$$$"
    with open(copy if os.path.exists(copy) else path) as f:
        lines = f.read().splitlines()
    sections, name = {}, None
    for line in lines:
        words = line.split()
        if words and words[0].startswith("[") and words[0].endswith("]"):
            name = words[0][1:-1]
            sections.setdefault(name, [])
        elif name is not None:
            sections[name].append(line)
    return sections


def _grid_line(name, path):
    values, header = read_grid(path)
    cells = int(np.count_nonzero(~np.isnan(values)))
    corner = values[0, 0]
    if "count" not in header:  # an ASCII grid carries no statistics
        return (f"{name} cells {cells} sum {np.nansum(values.astype(np.float64)):.3f} "
                f"corner {corner} shape {values.shape[0]}x{values.shape[1]}")
    return (f"{name} cells {cells} header {int(header['count'])} "
            f"sum {np.nansum(values.astype(np.float64)):.3f} header {header['sum']:.3f} "
            f"corner {corner} shape {values.shape[0]}x{values.shape[1]}")


def main(folder):
    """A line per file of the output folder the readers take: statistics files, the routed
    discharge with its efficiency tables, grids (not the date-stamped ones), tables."""
    names = sorted(os.listdir(folder))
    for name in names:
        path = os.path.join(folder, name)
        if not name.endswith(".sta") or name == "routed_discharge.sta":
            continue
        table = read_sta(path)
        if table.empty:
            print(f"{name} lines 0")
            continue
        print(f"{name} lines {len(table)} first {table.index[0].date()} "
              + " ".join(f"{v:.3f}" for v in table.iloc[0]))
    if "routed_discharge.sta" in names:
        discharge, efficiencies = read_routed(os.path.join(folder, "routed_discharge.sta"))
        print(f"routed_discharge.sta lines {len(discharge)} last {discharge.index[-1].date()} "
              + " ".join(f"{v:.5f}" for v in discharge.iloc[-1]))
        if "lin. R-square" in efficiencies:
            shift0 = efficiencies["lin. R-square"].loc[0]
            print("lin. R-square 0 " + " ".join(f"{v:.4f}" for v in shift0))
        print("tables " + ",".join(efficiencies))
    for name in names:
        if os.path.splitext(name)[1] in (".mit", ".sum", ".grd", ".min", ".max"):
            print(_grid_line(name, os.path.join(folder, name)))
    for name in names:
        path = os.path.join(folder, name)
        if not name.endswith(".txt"):
            continue
        with open(path) as f:
            head = [f.readline() for _ in range(3)]
        if not any(line.startswith("YY") for line in head):
            continue
        table = read_table(path)
        if "V[m3]" in table.columns:
            print(f"{name} lines {len(table)} first V {table['V[m3]'].iloc[0]:g}")
        else:
            print(f"{name} lines {len(table)} mean {table.iloc[:, 0].mean():.5f}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", nargs="?", default="examples/catchment/out",
                        help="an output folder of a run (default: examples/catchment/out)")
    folder = parser.parse_args().folder
    if not os.path.isdir(folder):
        parser.error(f"{folder} is no folder")
    main(folder)
