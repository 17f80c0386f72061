#!/usr/bin/python3
"""Instructions per catchment cell-step, counted by callgrind on one thread.

    count_instructions.py <quellixrun> <generate_catchment> <work folder> [columns rows stations]

Generates the catchment once (152 x 114 cells and 8 stations by default, daily and hourly) and
runs quellixrun under callgrind with OMP_NUM_THREADS=1: hourly a 4-day run less a 2-day run
(48 steps), daily an 8-day run less a 4-day run (4 steps), so that the start-up and the
tear-down cancel. The difference over the catchment cells (the zone grid's valid cells) and the
steps is the figure; each call of a step is split out by the inclusive count of the function the
time loop calls for it, and the interpolation by the row function of each method. Instruction
counts do not depend on the machine's load: the same binary on the same inputs counts the same
(on a processor with AVX2 they are those of the interpolation kernels' AVX2 build).
"""

import os
import re
import shutil
import struct
import subprocess
import sys

# The calls of a step in the order the time loop makes them, each by the function it calls.
PARTS = [
    ("precipitation correction", r"quellix::precicorrclass::CorrectPrecipitation\(\)"),
    ("interpolation", r"quellix::meteointerpol::Interpolate\(int, int, int, int\)"),
    ("interpolation outputs", r"quellix::meteointerpol::WriteResultGrid\(\)"),
    ("vegetation", r"quellix::defaultini::UpdateVegetation\("),
    ("periodic grids", r"quellix::defaultini::UpdatePeriodicGrids\("),
    ("radiation", r"quellix::expokorrklasse::Step\(int, int, int, int\)"),
    ("potential evapotranspiration",
     r"quellix::verdunstungsmodellklasse::StepPotentialET\(int, int, int, int\)"),
    ("snow", r"quellix::schneemodellklasse::Step\(int, int, int, int\)"),
    ("snow evaporation",
     r"quellix::verdunstungsmodellklasse::StepSnowEvaporation\(int, int, int, int\)"),
    # Its own step, or its line where its rows go through the soil's pass.
    ("interception",
     r"quellix::interzeptionsmodellklasse::(Step|JoinSoilRows)\(int, int, int, int\)"),
    # With the rows of the interception and of the real evapotranspiration in its pass.
    ("interception, soil, ET rows",
     r"quellix::infiltrationsmodellklasse::Step\(int, int, int, int, \S"),
    ("real evapotranspiration rest",
     r"quellix::verdunstungsmodellklasse::StepRealET\(int, int, int, int\)"),
    ("routing", r"quellix::abflussmodellklasse::Step\(int, int, int, int\)"),
    ("step grids", r"quellix::defaultini::WriteStepGrids\("),
    ("next record", r"quellix::meteointerpol::NextStep\(\)"),
]
STEP = r"quellix::ModellApplication::DoStep\(\)"
# Within the parts above: the output grids' statistics, by the row kernel that adds a step to
# their sums, extremes and vegetation-period sums (either build of it). On one thread the row
# loops run without a team, so the loops of a period's end (means and restarts, a few a period)
# are inlined where they stand and not counted.
OUTPUT_STATISTICS = r"quellix::\(anonymous namespace\)::AddRow(Avx2|Baseline)\(quellix::EntryStep"
# The interpolation by the row function of each method (the spline methods' surface apart) and
# the inputs' zone sums, each by its function.
INTERPOLATION_PARTS = [
    ("inverse distance rows", r"quellix::meteointerpol::InverseDistanceRow\("),
    ("regression rows", r"quellix::meteointerpol::RegressionRow\("),
    ("nearest station rows", r"quellix::meteointerpol::NearestStationRow\("),
    ("bilinear rows", r"quellix::meteointerpol::BilinearRow\("),
    ("spline rows", r"quellix::meteointerpol::SplineRow\("),
    ("grid rows", r"quellix::meteointerpol::GridRow\("),
    ("equal-value rows", r"quellix::meteointerpol::EqualValueRow\("),
    ("spline surfaces", r"quellix::meteointerpol::EvaluateSpline\(int\)"),
    ("of which row splines", r"quellix::TSplines::EvaluateRows\(float\*\)::\{lambda"),
    ("zone sums", r"void quellix::RowZoneSums::AddRow<"),
]

# Goals per catchment cell-step.
GOALS = {"hourly": 3800, "daily": 4700}


def catchment_cells(folder):
    with open(os.path.join(folder, "zones.grd"), "rb") as grid:
        header = struct.unpack("<12f", grid.read(48))
    return int(header[6])


def control_file_ending(source, target, end_day):
    """A copy of the control file whose run ends at hour 24 of end_day October 2000."""
    with open(source) as text:
        lines = text.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.split()[:1] == ["[model_time]"])
    values = ["24", str(end_day), "10", "2000"]
    for k, value in enumerate(values):
        line = lines[start + 5 + k]
        lines[start + 5 + k] = re.sub(r"^\S+", value, line)
    with open(target, "w") as text:
        text.write("\n".join(lines))


def inclusive_counts(profile):
    """Inclusive instructions of every function of a callgrind profile, by name."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", profile],
                          capture_output=True, text=True, check=True).stdout
    counts = {}
    for line in text.split("\n"):
        match = re.match(r"^\s*([\d,]+) \([^)]*\)\s+\S*?:(.*) \[[^\]]*\]$", line)
        if match:
            name = match.group(2)
            counts.setdefault(name, int(match.group(1).replace(",", "")))
    total = re.search(r"^\s*([\d,]+) \([^)]*\)\s+PROGRAM TOTALS", text, re.M)
    return int(total.group(1).replace(",", "")), counts


def part_count(counts, pattern):
    regex = re.compile(pattern)
    return sum(v for name, v in counts.items() if regex.match(name) and "._omp_fn" not in name)


def body_count(counts, pattern):
    """The inclusive count of the functions whose names match pattern."""
    regex = re.compile(pattern)
    return sum(v for name, v in counts.items() if regex.match(name))


def count_run(quellixrun, folder, control, label):
    profile = os.path.join(folder, "callgrind." + label)
    environment = dict(os.environ, OMP_NUM_THREADS="1")
    with open(os.path.join(folder, label + ".console"), "w") as console:
        status = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
                                 quellixrun, control], cwd=folder, env=environment,
                                stdout=console, stderr=subprocess.STDOUT).returncode
    if status != 0:
        sys.exit("quellixrun %s ended with %d (see %s.console)" % (control, status, label))
    return inclusive_counts(profile)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    quellixrun, generator, work = (os.path.abspath(a) for a in sys.argv[1:4])
    size = sys.argv[4:7] if len(sys.argv) >= 7 else ["152", "114", "8"]
    if shutil.which("valgrind") is None or shutil.which("callgrind_annotate") is None:
        print("valgrind is not installed: no instruction counts")
        return
    os.makedirs(work, exist_ok=True)
    for cadence, minutes, short, long_ in (("hourly", "60", 2, 4), ("daily", "1440", 4, 8)):
        folder = os.path.join(work, "%s-%sx%s" % (cadence, size[0], size[1]))
        if not os.path.isfile(os.path.join(folder, "catchment.cntrl")):
            subprocess.run([generator, folder] + size + ["365", minutes], check=True,
                           stdout=subprocess.DEVNULL)
        cells = catchment_cells(folder)
        steps = (long_ - short) * (24 if cadence == "hourly" else 1)
        results = []
        for days in (short, long_):
            control = "days%d.cntrl" % days
            control_file_ending(os.path.join(folder, "catchment.cntrl"),
                                os.path.join(folder, control), days)
            results.append(count_run(quellixrun, folder, control, "days%d" % days))
        (total_short, short_counts), (total_long, long_counts) = results
        per_cell_step = (total_long - total_short) / (cells * steps)
        print("%s, %s x %s cells (%d in the catchment), %s stations: %d days less %d, %d steps"
              % (cadence, size[0], size[1], cells, size[2], long_, short, steps))
        print("  %-30s %8.0f instructions per catchment cell-step (goal %d)"
              % ("whole run", per_cell_step, GOALS[cadence]))
        named = 0.0
        for name, pattern in [("step", STEP)] + PARTS:
            value = (part_count(long_counts, pattern) - part_count(short_counts, pattern)) / (
                cells * steps)
            if name != "step":
                named += value
            print("  %-30s %8.0f" % (name, value))
            if name == "interpolation":
                for part, part_pattern in INTERPOLATION_PARTS:
                    part_value = (part_count(long_counts, part_pattern) -
                                  part_count(short_counts, part_pattern)) / (cells * steps)
                    print("    %-28s %8.0f" % (part, part_value))
        step = (part_count(long_counts, STEP) - part_count(short_counts, STEP)) / (cells * steps)
        print("  %-30s %8.0f" % ("step, not in a part", step - named))
        statistics = (body_count(long_counts, OUTPUT_STATISTICS) -
                      body_count(short_counts, OUTPUT_STATISTICS)) / (cells * steps)
        print("  %-30s %8.0f" % ("of the parts: output statistics", statistics))


if __name__ == "__main__":
    main()
