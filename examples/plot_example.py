#!/usr/bin/python3
"""Plots of the example's results (after `make example`), written as PNG files:

    hydrograph.png   the routed discharge at the two gauges (subbasins 1 and 2) against the
                     observed discharge, mm per step
    balance.png      the monthly balance of the catchment: precipitation, real
                     evapotranspiration by component, runoff and the change of the snow cover
    maps.png         the mean snow water equivalent of April (state/snow_storage_0104.mit) and
                     the real evapotranspiration of the hydrological year (out/etr.sum)

    /usr/bin/python3 examples/plot_example.py [catchment folder [plot folder]]

The catchment folder is examples/catchment by default, the plots go to its plots/ (made when
missing). Needs matplotlib (python3-matplotlib) beside numpy and pandas (python3-pandas).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from read_outputs import read_grid, read_routed, read_sta  # noqa: E402


def observed_discharge(path):
    """observed_discharge.dat: a title line, a line of column names, then YY MM DD HH Q1 Q2."""
    table = pd.read_csv(path, sep=r"\s+", skiprows=2, header=None,
                        names=["YY", "MM", "DD", "HH", "Q1", "Q2"])
    end = pd.to_datetime(dict(year=table.YY, month=table.MM, day=table.DD)) + pd.to_timedelta(
        table.HH, unit="h")
    table.index = pd.DatetimeIndex(end - (end.iloc[1] - end.iloc[0]), name="start")
    return table[["Q1", "Q2"]]


def monthly_balance(out):
    """Monthly sums of the catchment means, mm: the sums of the daily .sta lines of each month;
    the change of the snow cover from the storage at the end of each month."""
    total = lambda name: read_sta(os.path.join(out, name))["tot_average"]  # noqa: E731
    balance = pd.DataFrame({
        "precipitation": total("precipitation.sta"),
        "transpiration layer 1": total("etr_Layer_1.sta"),
        "transpiration layer 2": total("etr_Layer_2.sta"),
        "soil evaporation": total("evar.sta"),
        "snow evaporation": total("evrs.sta"),
        "interception evaporation": total("interception_evaporation.sta"),
        "runoff": total("total_runoff.sta"),
    }).resample("MS").sum()
    snow = total("snow_storage.sta").resample("MS").last()
    balance["change of snow"] = snow.diff().fillna(snow.iloc[0])
    return balance


def main(catchment, plots):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("plot_example.py needs matplotlib: apt-get install python3-matplotlib "
              "(and run it with /usr/bin/python3)")
        return 3
    out = os.path.join(catchment, "out")
    os.makedirs(plots, exist_ok=True)

    discharge, efficiencies = read_routed(os.path.join(out, "routed_discharge.sta"))
    observed = observed_discharge(os.path.join(catchment, "observed_discharge.dat"))
    observed = observed.loc[discharge.index[0]:discharge.index[-1]]
    nse = efficiencies["lin. R-square"].loc[0]
    figure, axes = plt.subplots(2, 1, figsize=(10, 6), sharex=True)
    for axis, code, column in zip(axes, ("1", "2"), ("Q1", "Q2")):
        axis.plot(discharge.index, discharge[code], label="simulated", lw=1)
        axis.plot(observed.index, observed[column], label="observed", lw=1, alpha=0.7)
        axis.set_ylabel("mm per step")
        axis.set_title(f"gauge at the outlet of subbasin {code} (Nash-Sutcliffe {nse[code]:.3f})")
        axis.legend()
    figure.tight_layout()
    figure.savefig(os.path.join(plots, "hydrograph.png"), dpi=100)

    balance = monthly_balance(out)
    figure, axis = plt.subplots(figsize=(10, 5))
    months = balance.index.strftime("%b")
    x = np.arange(len(balance))
    axis.bar(x - 0.3, balance["precipitation"], 0.2, label="precipitation")
    bottom = np.zeros(len(balance))
    for name in ("transpiration layer 1", "transpiration layer 2", "soil evaporation",
                 "snow evaporation", "interception evaporation"):
        axis.bar(x - 0.1, balance[name], 0.2, bottom=bottom, label=name)
        bottom += balance[name].to_numpy()
    axis.bar(x + 0.1, balance["runoff"], 0.2, label="runoff")
    axis.bar(x + 0.3, balance["change of snow"], 0.2, label="change of snow")
    axis.set_xticks(x, months)
    axis.set_ylabel("mm per month")
    axis.set_title("monthly balance of the catchment")
    axis.axhline(0, color="black", lw=0.5)
    axis.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(os.path.join(plots, "balance.png"), dpi=100)

    snow, _ = read_grid(os.path.join(catchment, "state", "snow_storage_0104.mit"))
    etr, header = read_grid(os.path.join(out, "etr.sum"))
    extent = (header["x"], header["x"] + header["columns"] * header["cellsize"],
              header["y"], header["y"] + header["rows"] * header["cellsize"])
    figure, axes = plt.subplots(1, 2, figsize=(11, 4))
    titles = ("snow water equivalent, mean of April", "real evapotranspiration, Oct. to Sep.")
    for axis, grid, title, unit in ((axes[0], snow, titles[0], "mm"),
                                    (axes[1], etr, titles[1], "mm")):
        image = axis.imshow(grid, extent=extent, origin="upper")
        axis.set_title(title)
        figure.colorbar(image, ax=axis, label=unit)
    figure.tight_layout()
    figure.savefig(os.path.join(plots, "maps.png"), dpi=100)
    print("plots written to " + ", ".join(
        os.path.join(plots, name) for name in ("hydrograph.png", "balance.png", "maps.png")))
    return 0


if __name__ == "__main__":
    catchment = sys.argv[1] if len(sys.argv) > 1 else "examples/catchment"
    plots = sys.argv[2] if len(sys.argv) > 2 else os.path.join(catchment, "plots")
    sys.exit(main(catchment, plots))
