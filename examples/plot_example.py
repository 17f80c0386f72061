#!/usr/bin/python3
"""Plots of a run's results (the example's after `make example`, or a catchment of one's own),
written as PNG files:

    hydrograph.png   the routed discharge at every gauge of the control file (its column
                     descriptors) against the observed discharge, in mm per step of the run
                     (mm per day for daily steps) with m3/s beside it (the other way round with
                     the unit switch 1; the observed file is in mm per step either way); the
                     Nash-Sutcliffe efficiency of the run only where the gauge has observations
    balance.png      the monthly balance of the catchment: precipitation and ice melt; the
                     real evapotranspiration by component and the runoff the soil module hands
                     to the routing; the changes of the snow cover, the interception storage,
                     the soil and the lakes; and the rest, which holds the stores no output
                     gives (README.md)
    maps.png         the mean snow water equivalent of a month (April where the run has it,
                     else its snowiest month) and the real evapotranspiration of the run, axes
                     in metres

    /usr/bin/python3 examples/plot_example.py [catchment folder [plot folder]] [--control NAME]

The catchment folder is examples/catchment by default, the plots go to its plots/ (made when
missing). A plot folder given is taken from the current directory, as the catchment folder is,
not from the catchment: in /work, "plot_example.py mine plots_lake" writes /work/plots_lake,
"plot_example.py mine mine/plots_lake" writes into the catchment. The grids may be binary or
ASCII, as the model reads them. NAME is the control file of the run in that folder,
catchment.cntrl by default; the plots take its settings from the preprocessed copy the run
wrote beside it (catchment.$$$) and the statistics files from the folder of its routed
discharge, under the names the example's control file gives them. Needs matplotlib
(python3-matplotlib) beside numpy and pandas (python3-pandas).
"""
import argparse
import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from read_outputs import (control_sections, read_grid, read_routed, read_sta,  # noqa: E402
                          read_table)


def _value(line):
    return line.split()[0] if line.split() else ""


def _numbers(lines, count):
    """The first count numbers of lines, read across line breaks, and the lines after them."""
    numbers = []
    for used, line in enumerate(lines):
        for word in line.split():
            if len(numbers) == count:
                break
            numbers.append(float(word))
        if len(numbers) == count:
            return numbers, lines[used + 1:]
    return numbers, []


class Run:
    """What the plots need to know of a run, from its control file and the files it names."""

    def __init__(self, catchment, control):
        self.catchment = catchment
        sections = control_sections(os.path.join(catchment, control))
        path = lambda name: os.path.join(catchment, name)  # noqa: E731
        self.unit_switch = int(float(_value(sections["output_interval"][2])))
        routing = sections["routing_model"]
        self.minutes = float(_value(routing[1]))
        self.routed = path(_value(routing[3]))
        self.out = os.path.dirname(self.routed)
        observed = _value(routing[4])
        self.observed = None if observed in ("", "none") else path(observed)
        count = int(float(_value(routing[5])))
        pairs, rest = _numbers(routing[6:], 2 * count)
        self.gauges = [(str(int(pairs[2 * i])), int(pairs[2 * i + 1])) for i in range(count)]
        descriptions = rest[1:]
        # The balance tables of the reservoirs and lakes.
        self.lakes = [path(name) for line in descriptions
                      for name in re.findall(r"SP\s*\d+\s*\(\s*file\s*=\s*(\S+)", line)]
        zones, header = read_grid(path(_value(sections["zone_grid"][0])))
        self.area = np.count_nonzero(~np.isnan(zones)) * header["cellsize"] ** 2 / 1e6  # km2
        # The field capacity of the root zone, which the start-up derives beside the soil grid.
        self.field_capacity = None
        self.zones = zones
        for line in sections["standard_grids"][1:]:
            words = line.split()
            if len(words) >= 2 and words[1] == "soil_types":
                derived = os.path.splitext(path(words[0]))[0] + ".$fk"
                if os.path.exists(derived):
                    self.field_capacity = read_grid(derived)[0]
        snow = sections.get("snow_model", [])
        self.snow_grid = (path(_value(snow[40])) if len(snow) > 41 and _value(snow[0]) != "0"
                          else None)

    def step_unit(self):
        if self.minutes == 1440:
            return "mm per day"
        if self.minutes == 60:
            return "mm per hour"
        return f"mm per {self.minutes:g} minutes"

    def m3s_per_mm(self, area):
        """m3/s of 1 mm per step over area km2."""
        return area / (0.06 * self.minutes)

    def out_file(self, name):
        return os.path.join(self.out, name)


def read_series(path):
    """A time-series file (observed discharge, an inflow): the header lines before the first line
    that begins with a digit, then year, month, day, hour and the values of each step; indexed by
    the start of each step like the statistics files."""
    with open(path) as f:
        lines = f.read().splitlines()
    rows = [line.split() for line in lines if line[:1].isdigit()]
    values = pd.DataFrame([[float(v) for v in row] for row in rows])
    end = pd.to_datetime(dict(year=values[0].astype(int), month=values[1].astype(int),
                              day=values[2].astype(int))) + pd.to_timedelta(values[3], unit="h")
    step = end.diff().iloc[1:].min() if len(end) > 1 else pd.Timedelta(hours=24)
    table = values.iloc[:, 4:]
    table.columns = range(1, table.shape[1] + 1)
    table.index = pd.DatetimeIndex(end - step, name="start")
    return table


def gauge_panels(run, discharge):
    """(subbasin code, observed series or None) for every gauge; the outlet alone without one."""
    observed = read_series(run.observed) if run.observed and os.path.exists(run.observed) else None
    panels = []
    for code, column in run.gauges:
        series = None
        if observed is not None and 1 <= column <= observed.shape[1]:
            series = observed[column].where(observed[column] > 0)
            series = series.loc[discharge.index[0]:discharge.index[-1]]
        panels.append((code, series))
    if not panels:
        shares = discharge.attrs["shares"]
        panels.append((max(shares, key=shares.get), None))
    return panels


def monthly_balance(run):
    """Monthly sums of the catchment means, mm: what comes in (precipitation, ice melt), what goes
    out (the real evapotranspiration by component, the runoff the soil module hands to the
    routing), the storage changes (end of the month less the end of the month before; the first
    month from its first step) and the rest, which holds what no output gives (README.md)."""
    def total(name):
        path = run.out_file(name)
        return read_sta(path)["tot_average"] if os.path.exists(path) else None

    def change(series):
        end = series.resample("MS").last()
        return end.diff().fillna(end.iloc[0] - series.iloc[0])

    sums = {"precipitation": total("precipitation.sta")}
    if total("ice_melt.sta") is not None:
        sums["ice melt"] = total("ice_melt.sta")
    for path in sorted(glob.glob(run.out_file("etr_Layer_*.sta"))):
        layer = path[path.rindex("_") + 1:-4]
        sums[f"transpiration layer {layer}"] = -read_sta(path)["tot_average"]
    for name, label in (("evar.sta", "soil evaporation"), ("evrs.sta", "snow evaporation"),
                        ("interception_evaporation.sta", "interception evaporation")):
        if total(name) is not None:
            sums[label] = -total(name)
    sums["runoff"] = -total("total_runoff.sta")
    balance = pd.DataFrame(sums).resample("MS").sum()

    storage = {}
    for name, label in (("snow_storage.sta", "snow"), ("interception_storage.sta",
                                                       "interception")):
        if total(name) is not None:
            storage[label] = change(total(name))
    if total("saturation_deficit.sta") is not None:
        soil = (total("unsaturated_zone.sta") + total("interflow_storage.sta")
                - total("saturation_deficit.sta"))
        moisture = read_sta(run.out_file("soil_moisture.sta"))
        if run.field_capacity is not None:
            # The root zone: each subbasin's relative moisture times its mean field capacity.
            for code, share in moisture.attrs["shares"].items():
                if code == "tot_average":
                    continue
                cells = run.zones == float(code)
                soil = soil + share * moisture[code] * np.nanmean(run.field_capacity[cells])
        storage["soil"] = change(soil)
    # What the lake cells keep of their rain: it reaches the lake, not the routing.
    kept = [(read_table(path)["PREC[m3]"] - read_table(path)["ETR[m3]"]) / (run.area * 1000)
            for path in run.lakes]
    if kept:
        storage["lakes"] = sum(kept).resample("MS").sum()
    for name, values in storage.items():
        balance[f"change of {name}"] = values
    changes = [f"change of {name}" for name in storage]
    balance["rest"] = balance.drop(columns=changes).sum(axis=1) - balance[changes].sum(axis=1)
    return balance


def plot_hydrographs(plt, run, path):
    discharge, efficiencies = read_routed(run.routed)
    panels = gauge_panels(run, discharge)
    figure, axes = plt.subplots(len(panels), 1, figsize=(10, 3 * len(panels)), sharex=True,
                                squeeze=False)
    unit = "m3/s" if run.unit_switch == 1 else run.step_unit()
    for axis, (code, observed) in zip(axes[:, 0], panels):
        # The other unit over the area the subbasin drains.
        factor = run.m3s_per_mm(discharge.attrs["shares"][code] * run.area)
        # The observed file is in mm per step whatever the unit switch.
        if observed is not None and run.unit_switch == 1:
            observed = observed * factor
        axis.plot(discharge.index, discharge[code], label="simulated", lw=1)
        title = f"routed discharge of subbasin {code}"
        if observed is not None and observed.notna().any():
            axis.plot(observed.index, observed, label="observed", lw=1, alpha=0.7)
        # The model's efficiency is 1 where it compared fewer than three values: none to show.
        if observed is not None and observed.notna().sum() >= 3:
            efficiency = efficiencies["lin. R-square"].loc[0][code]
            title += f", Nash-Sutcliffe {efficiency:.3f}"
        else:
            title += ", no observations"
        axis.set_title(title)
        axis.set_ylabel(unit)
        # The axis converts when it is drawn, after the loop: each keeps its own factor.
        to_m3s = lambda q, f=factor: q * f  # noqa: E731
        to_mm = lambda q, f=factor: q / f  # noqa: E731
        if run.unit_switch == 1:
            other = axis.secondary_yaxis("right", functions=(to_mm, to_m3s))
            other.set_ylabel(run.step_unit())
        else:
            other = axis.secondary_yaxis("right", functions=(to_m3s, to_mm))
            other.set_ylabel("m3/s")
        axis.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def plot_balance(plt, run, path):
    """Two bars a month of equal height: where the water came from (precipitation, ice melt, the
    stores that lost water) and where it went (evapotranspiration, runoff, the stores that gained
    water); the rest tops up the shorter one."""
    balance = monthly_balance(run)
    changes = [c for c in balance if c.startswith("change of")]
    sources = [c for c in ("precipitation", "ice melt") if c in balance]
    uses = [c for c in balance if c not in sources and c not in changes and c != "rest"]
    colours = dict(zip(sources + uses + changes,
                       plt.rcParams["axes.prop_cycle"].by_key()["color"] * 3))
    colours["rest"] = "black"
    figure, axis = plt.subplots(figsize=(11, 5))
    x = np.arange(len(balance))
    left = {name: balance[name].to_numpy() for name in sources}
    right = {name: -balance[name].to_numpy() for name in uses}
    for name in changes:
        values = balance[name].to_numpy()
        left[name] = np.where(values < 0, -values, 0)
        right[name] = np.where(values > 0, values, 0)
    rest = balance["rest"].to_numpy()
    left["rest"] = np.where(rest < 0, -rest, 0)
    right["rest"] = np.where(rest > 0, rest, 0)
    labelled = set()
    for offset, stack in ((-0.2, left), (0.2, right)):
        bottom = np.zeros(len(balance))
        for name, values in stack.items():
            label = None if name in labelled else name
            labelled.add(name)
            axis.bar(x + offset, values, 0.38, bottom=bottom, label=label, color=colours[name])
            bottom += values
    axis.set_xticks(x, balance.index.strftime("%b %y"))
    axis.set_ylabel("mm per month (catchment mean)")
    axis.set_title("monthly balance: where the water came from (left) and where it went (right)")
    axis.legend(fontsize=7, ncol=2)
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def snow_map(run):
    """The monthly mean snow water equivalent to show (its file and month): April's, else the
    snowiest month's."""
    if run.snow_grid is None:
        return None, None
    stem = os.path.splitext(run.snow_grid)[0]
    grids = sorted(glob.glob(stem + "_[0-9][0-9][0-9][0-9].mit"))
    if not grids:
        return None, None
    april = [g for g in grids if g.endswith("04.mit")]
    chosen = april[0] if april else max(grids, key=lambda g: np.nanmean(read_grid(g)[0]))
    month = pd.Timestamp(year=2000, month=int(chosen[-6:-4]), day=1).strftime("%B")
    return chosen, month


def plot_maps(plt, run, path):
    maps = []
    snow, month = snow_map(run)
    if snow is not None:
        maps.append((snow, f"snow water equivalent, mean of {month}"))
    if os.path.exists(run.out_file("etr.sum")):
        maps.append((run.out_file("etr.sum"), "real evapotranspiration of the run"))
    figure, axes = plt.subplots(1, max(len(maps), 1), figsize=(5.5 * max(len(maps), 1), 4),
                                squeeze=False)
    for axis, (grid_path, title) in zip(axes[0], maps):
        grid, header = read_grid(grid_path)
        extent = (header["x"], header["x"] + header["columns"] * header["cellsize"],
                  header["y"], header["y"] + header["rows"] * header["cellsize"])
        image = axis.imshow(grid, extent=extent, origin="upper")
        axis.set_title(title)
        axis.set_xlabel("x (m)")
        axis.set_ylabel("y (m)")
        axis.ticklabel_format(style="plain", useOffset=False)
        figure.colorbar(image, ax=axis, label="mm")
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def main(catchment, plots, control):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("plot_example.py needs matplotlib: apt-get install python3-matplotlib "
              "(and run it with /usr/bin/python3)")
        return 3
    run = Run(catchment, control)
    os.makedirs(plots, exist_ok=True)
    names = ("hydrograph.png", "balance.png", "maps.png")
    plot_hydrographs(plt, run, os.path.join(plots, names[0]))
    plot_balance(plt, run, os.path.join(plots, names[1]))
    plot_maps(plt, run, os.path.join(plots, names[2]))
    print("plots written to " + ", ".join(os.path.join(plots, name) for name in names))
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("catchment", nargs="?", default="examples/catchment",
                        help="the folder the run ran in (default: examples/catchment)")
    parser.add_argument("plots", nargs="?",
                        help="the folder the plots go to, from the current directory "
                             "(default: the catchment's plots/)")
    parser.add_argument("--control", default="catchment.cntrl", metavar="NAME",
                        help="the control file of the run (default: catchment.cntrl)")
    arguments = parser.parse_args()
    if not os.path.isfile(os.path.join(arguments.catchment, arguments.control)):
        parser.error(f"no control file {arguments.control} in {arguments.catchment}")
    plots = arguments.plots or os.path.join(arguments.catchment, "plots")
    sys.exit(main(arguments.catchment, plots, arguments.control))
