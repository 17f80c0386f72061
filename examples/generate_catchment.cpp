// Writes a complete example catchment: an elevation model with valleys and ridges, a zone grid of
// a few subbasins, land-use and soil grids with their tables, the topographic index and flow
// times of the soil module, station, regression and grid-list files of ten meteorological
// variables over a hydrological year (from 1 October 2000) of daily (or shorter) steps and as
// many days again, and the control files of the run, which interpolates them with every method
// the model has, of its continuation and of the catchment the gauges observe.
//
//   generate_catchment <folder> [columns rows [stations [days [minutes]]]]
//   generate_catchment --observed <routed discharge file> <observed discharge file>
//
// minutes is the step length: 1440 (daily, the default) or a whole number of hours dividing the
// day, e.g. 60 for hourly steps with a diurnal cycle in the station data.
//
// The second form writes the observed discharge of the two gauges (subbasins 1 and 2) from the
// routed discharge of a run of catchment_observed.cntrl (the catchment with a few soil and snow
// parameters changed), with a measurement error of about 5 % that persists for a few steps.
//
// The same arguments give the same files: every random number comes from one fixed seed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kNodata = -9999;

// Uniform numbers in [0, 1) from the raw output of a fixed-seed engine, the same everywhere.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  double Uniform() { return static_cast<double>(engine_()) / 4294967296.0; }
  double Normal() {
    const double u = 1.0 - Uniform();
    const double v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * kPi * v);
  }

 private:
  std::mt19937 engine_;
};

struct Geometry {
  int columns = 40;
  int rows = 30;
  double xll = 600000;   // m, lower-left corner
  double yll = 5200000;  // m
  double cellsize = 250;  // m
};

using Grid = std::vector<float>;  // row 1 (the top row) first

// The header's statistics of the valid cells, as the model writes them into its own grids: a
// cell counts when its value lies above nodata + 1; count, minimum, maximum, sum, mean and
// standard deviation (n - 1), summed in double row by row and stored as floats; mean and
// standard deviation are -9999 for too few cells. Every cell weighs 1.
void GridStatistics(const Grid& values, float* statistics) {
  double count = 0, minimum = 0, maximum = 0, sum = 0, squares = 0;
  for (const float cell : values) {
    const double value = cell;
    if (!(value > kNodata + 1.0)) continue;
    if (count == 0) {
      minimum = maximum = value;
    } else if (value < minimum) {
      minimum = value;
    } else if (value > maximum) {
      maximum = value;
    }
    count += 1;
    sum += value;
    squares += value * value;
  }
  statistics[0] = static_cast<float>(count);
  statistics[1] = static_cast<float>(minimum);
  statistics[2] = static_cast<float>(maximum);
  statistics[3] = static_cast<float>(sum);
  statistics[4] = statistics[0] > 0 ? statistics[3] / statistics[0] : kNodata;
  if (statistics[0] > 2) {
    const double variance = (squares - sum * sum / count) / (count - 1);
    statistics[5] = static_cast<float>(variance > 0 ? std::sqrt(variance) : 0.0);
  } else {
    statistics[5] = kNodata;
  }
}

void WriteBinaryGrid(const std::filesystem::path& path, const Geometry& g, const Grid& values) {
  std::ofstream out(path, std::ios::binary);
  float header[12] = {static_cast<float>(g.columns), static_cast<float>(g.rows),
                      static_cast<float>(g.xll), static_cast<float>(g.yll),
                      static_cast<float>(g.cellsize), kNodata, 0, 0, 0, 0, 0, 0};
  GridStatistics(values, header + 6);
  // The grid format is little-endian, as is every machine this generator runs on.
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// Ground elevation in m at a point: a valley falling to the south-east between two ridges, with
// side valleys and some roughness.
double Elevation(double x, double y, const Geometry& g, double roughness) {
  const double width = g.columns * g.cellsize;
  const double height = g.rows * g.cellsize;
  const double u = (x - g.xll) / width;   // 0 west .. 1 east
  const double v = (y - g.yll) / height;  // 0 south .. 1 north
  const double valley = 400 + 900 * (1 - u) * 0.6 + 500 * v;
  const double ridges = 700 * std::pow(std::fabs(std::sin(kPi * (v - 0.15 * u) * 1.5)), 0.8);
  const double sideValleys = 120 * std::sin(6 * kPi * u) * std::sin(4 * kPi * v);
  return valley + ridges + sideValleys + roughness;
}

struct Station {
  double x, y, z;
};

// Magnus formula over water, hPa from degC.
double SaturationVapourPressure(double temperature) {
  return 6.1078 * std::exp(17.27 * temperature / (temperature + 237.3));
}

// Daily weather at a station: a seasonal cycle, a lapse rate and day-to-day noise.
struct Weather {
  double temperature;    // degC
  double precipitation;  // mm per day
  double wind;           // m/s
  double humidity;       // relative, 0..1
};

// The topographic index ln(a / tan b) and the flow time to the subbasin's outlet in seconds of
// every catchment cell, by steepest descent (D8) within its subbasin on the elevation without its
// roughness (as from a filled and smoothed elevation model). a is the upslope area per unit
// contour width (m), tan b the slope towards the next cell, at least 1 %. Water runs over the
// vegetated hillslopes at 0.005 to 0.03 m/s by the slope, over the glacier (subbasin 5) in melt
// rills at 0.1 m/s and in the channels (from 2 km2 upslope) at 0.3 m/s; the outlet cell adds half
// a cell length, so every flow time is above 0 and every subbasin has cells within an hour of its
// outlet.
struct Hydrology {
  Grid index;
  Grid flowTimes;
};

Hydrology TerrainHydrology(const Geometry& g, const Grid& zones) {
  const std::size_t cells = zones.size();
  std::vector<double> z(cells), area(cells, g.cellsize * g.cellsize), slope(cells, 0.01);
  std::vector<long> down(cells, -1);
  std::vector<std::size_t> order;
  for (int r = 1; r <= g.rows; ++r) {
    for (int c = 1; c <= g.columns; ++c) {
      const std::size_t i = static_cast<std::size_t>(r - 1) * g.columns + (c - 1);
      z[i] = Elevation(g.xll + (c - 0.5) * g.cellsize, g.yll + (g.rows - r + 0.5) * g.cellsize, g,
                       0);
      if (zones[i] != kNodata) order.push_back(i);
    }
  }
  for (const std::size_t i : order) {
    double steepest = 0;
    const int r = static_cast<int>(i / g.columns);
    const int c = static_cast<int>(i % g.columns);
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        if ((dr == 0 && dc == 0) || r + dr < 0 || r + dr >= g.rows || c + dc < 0 ||
            c + dc >= g.columns) {
          continue;
        }
        const std::size_t j = static_cast<std::size_t>(r + dr) * g.columns + (c + dc);
        if (zones[j] != zones[i]) continue;
        const double drop = (z[i] - z[j]) / (g.cellsize * std::hypot(dr, dc));
        if (drop > steepest) {
          steepest = drop;
          down[i] = static_cast<long>(j);
        }
      }
    }
    slope[i] = std::max(steepest, 0.01);
  }
  // Upslope areas from the highest cell down; flow times from the outlets up.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return z[a] > z[b]; });
  for (const std::size_t i : order) {
    if (down[i] >= 0) area[static_cast<std::size_t>(down[i])] += area[i];
  }
  Hydrology h{Grid(cells, kNodata), Grid(cells, kNodata)};
  std::vector<double> seconds(cells, 0);
  for (auto i = order.rbegin(); i != order.rend(); ++i) {
    const double velocity = area[*i] >= 2e6 ? 0.3
                            : zones[*i] == 5 ? 0.1
                                             : std::clamp(0.05 * std::sqrt(slope[*i]), 0.005, 0.03);
    if (down[*i] < 0) {
      seconds[*i] = 0.5 * g.cellsize / velocity;
    } else {
      const std::size_t j = static_cast<std::size_t>(down[*i]);
      const long dr = static_cast<long>(*i / g.columns) - static_cast<long>(j / g.columns);
      const long dc = static_cast<long>(*i % g.columns) - static_cast<long>(j % g.columns);
      seconds[*i] = seconds[j] + g.cellsize * std::hypot(dr, dc) / velocity;
    }
    h.flowTimes[*i] = static_cast<float>(std::round(seconds[*i]));
    h.index[*i] = static_cast<float>(std::log(area[*i] / g.cellsize / slope[*i]));
  }
  // On coarse cells the nearest cell of a subbasin can lie more than an hour from its outlet,
  // which would leave the first flow-time zone of an hourly run empty: that cell's water then
  // arrives within half an hour.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> nearest(6, kNone);  // per subbasin code
  for (const std::size_t i : order) {
    std::size_t& cell = nearest[static_cast<std::size_t>(zones[i])];
    if (cell == kNone || h.flowTimes[i] < h.flowTimes[cell]) cell = i;
  }
  for (const std::size_t cell : nearest) {
    if (cell != kNone) h.flowTimes[cell] = std::min(h.flowTimes[cell], 1800.0f);
  }
  return h;
}

// A value of the control file in a column of eight characters, at least one blank behind it.
std::string Column(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  std::string column = text;
  column.resize(std::max<std::size_t>(8, column.size() + 1), ' ');
  return column;
}

struct Date {
  int year, month, day;
};

// The example runs hydrological years: its data begin on 1 October 2000, day 274 of the year
// (273 days after 1 January).
constexpr Date kFirstDay{2000, 10, 1};
constexpr int kFirstDayOfYear = 273;

// The day of the year, 0 .. 364, of the d-th day of the data (0 = 1 October 2000).
int DayOfYear(int d) { return (d + kFirstDayOfYear) % 365; }

// The day, the month and the year of a date, a line each with its comment, as [model_time]
// holds them; which is "start" or "end".
std::string DayLines(const Date& date, const std::string& which) {
  return Column(date.day) + which + " day\n" + Column(date.month) + which + " month\n" +
         Column(date.year) + which + " year\n";
}

// The day after year, month, day.
void NextDay(int& year, int& month, int& day) {
  static const int monthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (++day > monthDays[month] + (month == 2 && leap ? 1 : 0)) {
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
}

// The routing of the subbasins from the glacier (5) down to the outlet of subbasin 2: the
// glacier through a channel into subbasin 3, subbasin 3 into 1, and 1 and 4 summed through one
// channel into 2, which also takes the inflow of a spring from outside the catchment and ends in
// a regulated lake (its outflow by a rule table of its volume, lakeVolume m3 when full). An
// irrigation channel takes part of subbasin 3's discharge over to subbasin 4, a treatment plant
// returns a constant discharge into subbasin 1, and a water supply takes water from subbasin 1
// out of the catchment. Two gauges, at the outlets of subbasins 1 and 2, observed discharge in mm per
// step: a linear store of the mean station precipitation (recession 6 days) over a base flow, ten
// days longer than the run. The spring's discharge (m3/s) follows the seasons.
void WriteRouting(std::ostream& control, const std::filesystem::path& folder, const Geometry& g,
                  const Grid& zones, const std::vector<double>& precipitation, int minutes,
                  double lakeVolume) {
  const int stepsPerDay = 1440 / minutes;
  const std::string interval = std::to_string(minutes);
  double area[6] = {};  // km2 per subbasin code
  for (const float zone : zones) {
    if (zone != kNodata) area[static_cast<int>(zone)] += g.cellsize * g.cellsize / 1e6;
  }
  const double above3 = area[3] + area[5];
  const double above1 = area[1] + above3;
  const double total = above1 + area[2] + area[4];
  auto channel = [](double storage, double length, double channelArea) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "(k=%g h, kf=%g h, b=4 m, bf=40 m, d=1.2 m, M=25, Mf=10, I=0.01, L=%g m, "
                  "A=%.3f km2)",
                  storage, 2 * storage, length, channelArea);
    return std::string(text);
  };
  char line[400];
  control << "[routing_model]\n1       flow control\n" << interval << "    time interval in minutes\n"
          << "1 2000 20 " << (stepsPerDay == 1 ? 4 : 1)
          << "   qmin and qmax (l/s/km2), table intervals, sub-intervals of a step\n"
             "$out//routed_discharge.sta 2001    routed discharge, daily zone values\n"
             "observed_discharge.dat    observed discharge, mm per step\n"
             // Only the last descriptor line may carry a comment: the pairs are read as numbers
             // across the line breaks.
             "2       column descriptors: subbasin code and its column\n1 1\n"
             "2 2     the gauges: subbasin 1 in column 1, subbasin 2 in column 2\n"
             "0       steps before the efficiency sums begin\n";
  // The irrigation channel (AL 3, intern: ZL 3 of subbasin 4) leaves 0.1 m3/s in the stream
  // and takes a third of the rest, at most 0.15 m3/s; the water supply (AL 4, extern) leaves
  // 0.2 m3/s and takes a tenth of the rest, at most 0.08 m3/s.
  std::snprintf(line, sizeof line, "TG 3 A=%.3f F=1 OL 5 %s\n", above3,
                channel(6, 3000, area[5]).c_str());
  control << line << "  AL 3 = intern 0.1 0.33 0.15 m3/s\n";
  std::snprintf(line, sizeof line, "TG 1 A=%.3f F=1 OL 3 %s\n", above1,
                channel(8, 5000, above3).c_str());
  control << line << "  ZL 2 = constant 0.03 " << channel(2, 1000, area[1]) << "\n"
          << "  AL 4 = extern $out//abstraction_4.txt 0.2 0.1 0.08 m3/s\n";
  std::snprintf(line, sizeof line, "TG 4 A=%.3f F=1\n", area[4]);
  control << line << "  ZL 3 = intern " << channel(3, 4000, area[4]) << "\n";
  std::snprintf(line, sizeof line, "TG 2 A=%.3f F=1 SUMTRIB 1 & 4 %s\n", total,
                channel(10, 6000, above1 + area[4]).c_str());
  control << line;
  control << "  ZL 1 = extern spring.dat 1 5 " << channel(4, 2000, 5) << "\n";
  std::snprintf(line, sizeof line, "  SP 1 (file = $out//reservoir_1.txt V0 = %.0f C0 = 0)\n",
                0.8 * lakeVolume);
  control << line << "end of the routing descriptions\n";
  // No outflow below 40 % of the full lake; the lake holds more water in the first half of the
  // year (the first column, to day 180), for the summer. Above the full lake it rises into a
  // flood storage of one lake more: the melt fills it beyond its last row (twice the full lake),
  // where it passes its inflow on, and it drains below that row again when the melt has passed.
  std::snprintf(line, sizeof line,
                "[abstraction_rule_reservoir_1]\n4 180 365\n"
                "0 0 0    volume in m3, outflow in m3/s to day 180 and to day 365\n"
                "%.0f 0 0    40 %% of the full lake\n%.0f 1.2 1.5    the full lake\n"
                "%.0f 8 10    twice the full lake, the flood storage full\n",
                0.4 * lakeVolume, lakeVolume, 2 * lakeVolume);
  control << line;

  std::ofstream observed(folder / "observed_discharge.dat");
  observed << "observed discharge of the example catchment, mm per "
           << (stepsPerDay == 1 ? "day" : "step") << "\nYY MM DD HH Q1 Q2\n";
  std::ofstream spring(folder / "spring.dat");
  spring << "discharge of a spring from outside the catchment, m3/s\nYY MM DD HH Q\n";
  int year = kFirstDay.year, month = kFirstDay.month, day = kFirstDay.day;
  double store = 0;  // mm
  const double recession = std::exp(-1.0 / (6 * stepsPerDay));
  const std::size_t steps = precipitation.size() + 10 * static_cast<std::size_t>(stepsPerDay);
  const int digits = stepsPerDay == 1 ? 3 : 5;
  for (std::size_t k = 0; k < steps; ++k) {
    const std::size_t d = k / static_cast<std::size_t>(stepsPerDay);
    const int hour = static_cast<int>(k % static_cast<std::size_t>(stepsPerDay) + 1) * 24 /
                     stepsPerDay;
    const double rain = k < precipitation.size() ? precipitation[k] : 0;
    store = store * recession + 0.45 * rain;
    const double q = 0.4 / stepsPerDay + store * (1 - recession);
    std::snprintf(line, sizeof line, "%04d %02d %02d %02d %.*f %.*f\n", year, month, day, hour,
                  digits, 1.1 * q, digits, q);
    observed << line;
    std::snprintf(line, sizeof line, "%04d %02d %02d %02d %.3f\n", year, month, day, hour,
                  0.3 + 0.15 * std::cos(2 * kPi * (DayOfYear(static_cast<int>(d)) - 130) / 365.0));
    spring << line;
    if (hour == 24) NextDay(year, month, day);
  }
}


// The observed discharge of the gauges at the outlets of subbasins 1 and 2: the routed discharge
// of a run (mm per step) times exp(e), e an autoregressive error (0.6 of the last step's plus a
// normal part of 0.04). Returns 0, or 2 with a message when the routed file has no such columns.
int WriteObservedDischarge(const std::string& routedPath, const std::string& observedPath) {
  std::ifstream routed(routedPath);
  std::string line;
  std::vector<std::string> names;
  if (std::getline(routed, line)) {
    std::istringstream header(line);
    for (std::string name; header >> name;) names.push_back(name);
  }
  const auto column = [&](const std::string& code) {
    const auto at = std::find(names.begin(), names.end(), "\"" + code + "\"");
    return at == names.end() ? -1 : static_cast<int>(at - names.begin()) - 4;
  };
  const int gauges[2] = {column("1"), column("2")};
  if (gauges[0] < 0 || gauges[1] < 0) {
    std::cerr << "generate_catchment: " << routedPath << " has no columns of subbasins 1 and 2\n";
    return 2;
  }
  std::getline(routed, line);  // the description
  std::getline(routed, line);  // the area shares
  std::ofstream observed(observedPath);
  observed << "observed discharge of the example catchment, mm per step\nYY MM DD HH Q1 Q2\n";
  Random random(20261217);
  double error = 0;
  int rows = 0;
  while (std::getline(routed, line) && !line.empty() && line[0] != '-') {
    std::istringstream fields(line);
    int date[4] = {};
    for (int& field : date) fields >> field;
    std::vector<double> values;
    for (double value = 0; fields >> value;) values.push_back(value);
    error = 0.6 * error + 0.04 * random.Normal();
    char text[200];
    std::snprintf(text, sizeof text, "%04d %02d %02d %02d %.5f %.5f\n", date[0], date[1], date[2],
                  date[3], values.at(static_cast<std::size_t>(gauges[0])) * std::exp(error),
                  values.at(static_cast<std::size_t>(gauges[1])) * std::exp(error));
    observed << text;
    ++rows;
  }
  std::cout << rows << " steps of observed discharge written to " << observedPath << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--observed") {
    return WriteObservedDischarge(argv[2], argv[3]);
  }
  const char* usage =
      "usage: generate_catchment <folder> [columns rows [stations [days [minutes]]]]\n"
      "       generate_catchment --observed <routed discharge file> <observed file>\n";
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << usage;
    return 0;
  }
  if (argc < 2 || argv[1][0] == '-') {
    std::cerr << usage;
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  Geometry g;
  int stationCount = 8;
  int days = 365;
  if (argc >= 4) {
    g.columns = std::atoi(argv[2]);
    g.rows = std::atoi(argv[3]);
  }
  if (argc >= 5) stationCount = std::atoi(argv[4]);
  if (argc >= 6) days = std::atoi(argv[5]);
  int minutes = 1440;
  if (argc >= 7) minutes = std::atoi(argv[6]);
  if (g.columns < 4 || g.rows < 4 || stationCount < 3 || days < 1) {
    std::cerr << "generate_catchment: at least 4 x 4 cells, 3 stations and 1 day\n";
    return 2;
  }
  if (minutes < 60 || minutes % 60 != 0 || 1440 % minutes != 0) {
    std::cerr << "generate_catchment: a step of whole hours that divides the day (60 .. 1440 "
                 "minutes)\n";
    return 2;
  }
  const int stepsPerDay = 1440 / minutes;
  const std::string interval = std::to_string(minutes);
  // More columns and rows give finer cells, not a larger catchment: the grid spans at most
  // 10 km x 7.5 km, as at 40 x 30 cells of 250 m.
  g.cellsize = 250.0 * 40.0 / std::max(g.columns, g.rows * 4 / 3);
  std::filesystem::create_directories(folder / "stations");
  std::filesystem::create_directories(folder / "out");
  std::filesystem::create_directories(folder / "state");
  Random random(20261215);

  const std::size_t cells = static_cast<std::size_t>(g.columns) * g.rows;
  Grid dem(cells), zones(cells), landuse(cells), soils(cells);
  double lowest = 1e9, highest = -1e9;  // m, ground of the catchment
  // The catchment is an ellipse inside the grid, split into four subbasins by the main valley
  // and a cross line.
  for (int r = 1; r <= g.rows; ++r) {
    for (int c = 1; c <= g.columns; ++c) {
      const std::size_t i = static_cast<std::size_t>(r - 1) * g.columns + (c - 1);
      const double x = g.xll + (c - 0.5) * g.cellsize;
      const double y = g.yll + (g.rows - r + 0.5) * g.cellsize;
      const double u = (c - 0.5) / g.columns - 0.5;
      const double v = (g.rows - r + 0.5) / g.rows - 0.5;
      const double z = Elevation(x, y, g, 8 * random.Normal());
      const bool inside = u * u / 0.23 + v * v / 0.21 <= 1;
      dem[i] = static_cast<float>(z);
      if (!inside) {
        zones[i] = landuse[i] = soils[i] = kNodata;
        continue;
      }
      zones[i] = static_cast<float>((u < 0 ? 1 : 2) + (v < 0.1 * u ? 0 : 2));
      lowest = std::min(lowest, z);
      highest = std::max(highest, z);
      landuse[i] = z < 900 ? 11.0f : (z < 1500 ? 12.0f : 13.0f);
      soils[i] = z < 1100 ? 5.0f : 3.0f;
    }
  }
  highest = std::max(highest, lowest + 1);
  // The highest cells of the catchment form a fifth subbasin, a glacier: its accumulation zone of
  // firn on the upper half, the bare ice of its ablation zone below.
  Grid iceFirn(cells, kNodata);
  {
    std::vector<float> heights;
    for (std::size_t i = 0; i < cells; ++i) {
      if (zones[i] != kNodata) heights.push_back(dem[i]);
    }
    std::sort(heights.begin(), heights.end());
    const float glacierFloor = heights[heights.size() * 94 / 100];
    const float iceFloor = heights[heights.size() * 97 / 100];
    for (std::size_t i = 0; i < cells; ++i) {
      if (zones[i] == kNodata || dem[i] < glacierFloor) continue;
      zones[i] = 5;
      iceFirn[i] = dem[i] < iceFloor ? 1.0f : 2.0f;
    }
  }
  // A lake at the outlet of the catchment: the cells of subbasin 2 within 400 m of its lowest
  // cell. The elevation model shows its water surface, a flat at the height of that cell; the
  // lake is 6 m deep in the middle and 1 m at the shore (the maximum ponding depth, m). The lake
  // model lowers the ground by that depth and keeps the water in the cells' ponding storage.
  Grid lakeCodes(cells, kNodata), maxPonding(cells, kNodata);
  double lakeVolume = 0;  // m3, with the water up to the surface
  {
    std::size_t deepest = cells;
    for (std::size_t i = 0; i < cells; ++i) {
      if (zones[i] == 2 && (deepest == cells || dem[i] < dem[deepest])) deepest = i;
    }
    constexpr double kRadius = 400;  // m
    const double x0 = (deepest % g.columns) * g.cellsize, y0 = (deepest / g.columns) * g.cellsize;
    const float surface = dem[deepest];
    for (std::size_t i = 0; i < cells; ++i) {
      if (zones[i] == kNodata) continue;
      const double r = std::hypot((i % g.columns) * g.cellsize - x0,
                                  (i / g.columns) * g.cellsize - y0);
      lakeCodes[i] = -1;
      maxPonding[i] = 0;
      if (zones[i] != 2 || r > kRadius) continue;
      lakeCodes[i] = 1;
      maxPonding[i] = static_cast<float>(1 + 5 * (1 - r / kRadius));
      dem[i] = surface;
      lakeVolume += maxPonding[i] * g.cellsize * g.cellsize;
    }
  }
  WriteBinaryGrid(folder / "dem.grd", g, dem);
  WriteBinaryGrid(folder / "lake_codes.grd", g, lakeCodes);
  WriteBinaryGrid(folder / "max_ponding.grd", g, maxPonding);
  WriteBinaryGrid(folder / "zones.grd", g, zones);
  WriteBinaryGrid(folder / "ice_firn.grd", g, iceFirn);
  WriteBinaryGrid(folder / "landuse.grd", g, landuse);
  WriteBinaryGrid(folder / "soil.grd", g, soils);
  const Hydrology hydrology = TerrainHydrology(g, zones);
  WriteBinaryGrid(folder / "topographic_index.grd", g, hydrology.index);
  WriteBinaryGrid(folder / "flow_times.grd", g, hydrology.flowTimes);

  // Stations scattered over and around the catchment, at the ground's height, and a mesh of
  // 4 x 3 stations for the bilinear and spline interpolations.
  std::vector<Station> scattered;
  for (int s = 0; s < stationCount; ++s) {
    const double x = g.xll + (-0.1 + 1.2 * random.Uniform()) * g.columns * g.cellsize;
    const double y = g.yll + (-0.1 + 1.2 * random.Uniform()) * g.rows * g.cellsize;
    scattered.push_back({std::round(x), std::round(y), std::round(Elevation(x, y, g, 0))});
  }
  std::vector<Station> mesh;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double x = g.xll + (-0.05 + 1.1 * i / 3.0) * g.columns * g.cellsize;
      const double y = g.yll + (-0.05 + 1.1 * j / 2.0) * g.rows * g.cellsize;
      mesh.push_back({std::round(x), std::round(y), std::round(Elevation(x, y, g, 0))});
    }
  }

  // The station files: four variables measured at the scattered stations, the rest on the mesh
  // (the vapour pressure and the daily maximum temperature as their value at sea level and
  // their gradient with altitude).
  const std::vector<std::string> stationFiles = {
      "temperature", "precipitation", "wind_speed", "air_humidity", "global_radiation",
      "sunshine_duration", "vapor_pressure_0m", "vapor_pressure_gradient",
      "temperature_max_0m", "temperature_max_gradient"};
  const std::size_t scatteredFiles = 4;
  std::vector<std::ofstream> files(stationFiles.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    files[k].open(folder / "stations" / (stationFiles[k] + ".dat"));
    std::ofstream& f = files[k];
    const std::vector<Station>& stations = k < scatteredFiles ? scattered : mesh;
    f << stationFiles[k] << " of the example catchment, "
      << (stepsPerDay == 1 ? "daily values" : "values per " + interval + " minutes") << "\n";
    f << "YY MM DD HH";
    for (const Station& s : stations) f << " " << s.z;
    f << "\nYY MM DD HH";
    for (const Station& s : stations) f << " " << static_cast<long>(s.x);
    f << "\nYY MM DD HH";
    for (const Station& s : stations) f << " " << static_cast<long>(s.y);
    f << "\nname name name name";
    for (std::size_t s = 0; s < stations.size(); ++s) f << " st" << s + 1;
    f << "\n";
  }

  // The soil temperature comes as grids interpolated elsewhere: one grid per month, named for
  // every day in the grid list.
  std::filesystem::create_directories(folder / "grids");
  for (int m = 1; m <= 12; ++m) {
    const double season = std::cos(2 * kPi * (30.4 * (m - 0.5) - 210) / 365.0);
    Grid soilTemperature(cells);
    for (std::size_t i = 0; i < cells; ++i) {
      soilTemperature[i] = zones[i] == kNodata
                               ? kNodata
                               : static_cast<float>(9 + 7 * season - 0.005 * (dem[i] - 500));
    }
    char name[64];
    std::snprintf(name, sizeof name, "soil_temperature_%02d.grd", m);
    WriteBinaryGrid(folder / "grids" / name, g, soilTemperature);
  }
  std::ofstream gridList(folder / "grids" / "soil_temperature.lst");
  gridList << "soil temperature of the example catchment\none grid per day\n-\n-\n"
              "YY MM DD HH grid\n";

  // A hydrological year of days from 1 October 2000. With daily steps the hour 24 marks the end of each day;
  // with shorter steps each record is marked by the hour its step ends (1 .. 24). The weather of
  // a day is drawn first, the same in both; the hours then follow it with a diurnal cycle whose
  // noise comes from a second fixed-seed stream, so the daily files do not depend on it.
  int year = kFirstDay.year, month = kFirstDay.month, day = kFirstDay.day;
  double weatherState = 0;  // a persistent anomaly, degC
  Random hourNoise(20261216);
  // The temperature's altitude regression of each step, fitted to its station values: one line
  // for all altitudes (the three ranges share it).
  std::ofstream regression(folder / "stations" / "temperature.reg");
  regression << "jr mo dy hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n";
  // The air pressure by altitude: hPa at 0 m and per m, a little flatter above 1500 m.
  std::ofstream pressure(folder / "stations" / "air_pressure.reg");
  pressure << "jr mo dy hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n";
  // The data go on for as many days again as the run has, for the run continued from its end.
  Date last{year, month, day}, dataEnd = last;
  std::vector<double> meanPrecipitation;  // mm per step over the stations
  // The least-squares line of rounded station temperatures over the station heights.
  auto fitTemperature = [&](const std::vector<double>& t, double& intercept, double& gradient) {
    double n = 0, sz = 0, szz = 0, st = 0, szt = 0;
    for (std::size_t s = 0; s < scattered.size(); ++s) {
      n += 1;
      sz += scattered[s].z;
      szz += scattered[s].z * scattered[s].z;
      st += t[s];
      szt += scattered[s].z * t[s];
    }
    gradient = (n * szt - sz * st) / (n * szz - sz * sz);  // K/m
    intercept = (st - gradient * sz) / n;                   // degC at 0 m
  };
  struct MeshDay {
    double radiation;  // Wh/m2 per day
    double sunshine;   // relative sunshine duration of the day
    double offset;     // degC, of the vapour pressure's temperature
    double humidity;   // relative
    double maximum;    // degC at 0 m, daily maximum temperature
    double maximumGradient;  // K/m
  };
  for (int d = 0; d < 2 * days; ++d) {
    const double season = std::cos(2 * kPi * (DayOfYear(d) - 200) / 365.0);  // 1 in mid-July
    weatherState = 0.8 * weatherState + 1.5 * random.Normal();
    // Rain on a quarter of the summer days, on half of the winter days.
    const bool wet = random.Uniform() < 0.26 + 0.12 * (1 - season);
    const double storm = wet ? -std::log(1 - random.Uniform()) * 6 : 0;
    std::vector<Weather> weather(scattered.size());
    std::vector<double> dayTemperature(scattered.size());
    for (std::size_t s = 0; s < scattered.size(); ++s) {
      const double z = scattered[s].z;
      Weather& w = weather[s];
      // 0.75 K per 100 m: the glacier near 2000 m stays below 0 degC on average and keeps its
      // winter snow into July.
      w.temperature = 7.5 + 9 * season + weatherState - 0.0075 * (z - 500) + 0.5 * random.Normal();
      w.precipitation = storm * (1 + 0.0008 * (z - 500)) * (0.8 + 0.4 * random.Uniform());
      w.wind = std::max(0.3, 2.5 + 0.002 * (z - 500) + 1.2 * random.Normal());
      w.humidity = std::min(1.0, std::max(0.25, (wet ? 0.85 : 0.65) + 0.05 * random.Normal()));
      dayTemperature[s] = std::round(w.temperature * 10) / 10;
    }
    double dayIntercept = 0, dayGradient = 0;
    fitTemperature(dayTemperature, dayIntercept, dayGradient);
    const double seaLevelPressure = 1013 + 8 * random.Normal();
    std::vector<MeshDay> meshDay(mesh.size());
    for (std::size_t s = 0; s < mesh.size(); ++s) {
      MeshDay& m = meshDay[s];
      // Clear-sky radiation of the season, less on wet days and more on the heights.
      const double radiation =
          (3300 + 2700 * season) * (wet ? 0.45 : 0.95) * (1 + 0.0001 * mesh[s].z);
      m.radiation = std::round(std::max(300.0, radiation + 150 * random.Normal()));
      m.sunshine = (8 + 4 * season) * (wet ? 0.2 : 0.85) + 0.5 * random.Normal();
      m.offset = 0.5 * random.Normal();
      m.humidity = std::clamp((wet ? 0.85 : 0.65) + 0.05 * random.Normal(), 0.25, 1.0);
      m.maximum = std::round((dayIntercept + 5 + 0.5 * random.Normal()) * 10) / 10;
      m.maximumGradient = std::round((dayGradient + 0.0003 * random.Normal()) * 1e5) / 1e5;
    }
    // Relative sunshine: the sunny hours over the day's length at 47 degrees north; the sun is
    // up from 12 - dayLength / 2 to 12 + dayLength / 2.
    const double dayLength = 12.1 + 3.6 * std::cos(2 * kPi * (DayOfYear(d) - 171) / 365.0);
    const double sunrise = 12 - dayLength / 2;
    // A wet day's rain falls in one shower of 2 to 13 hours.
    int showerStart = 0, showerHours = 24;
    if (stepsPerDay > 1 && wet) {
      showerHours = 2 + static_cast<int>(hourNoise.Uniform() * 12);
      showerStart = static_cast<int>(hourNoise.Uniform() * (25 - showerHours));
    }

    for (int k = 0; k < stepsPerDay; ++k) {
      const bool daily = stepsPerDay == 1;
      const int hour = daily ? 24 : (k + 1) * 24 / stepsPerDay;
      const double from = 24.0 * k / stepsPerDay, to = 24.0 * (k + 1) / stepsPerDay;  // h
      const double middle = (from + to) / 2;
      // The diurnal cycle: warmest and driest at 15 h, windiest at 14 h, smaller on wet days.
      const double warming = daily ? 0 : (wet ? 2.0 : 5.0) * std::cos(2 * kPi * (middle - 15) / 24);
      const double drying = daily ? 0 : 0.12 * std::cos(2 * kPi * (middle - 15) / 24);
      const double gusts = daily ? 1 : 1 + 0.3 * std::cos(2 * kPi * (middle - 14) / 24);
      // The shares of the day's rain and radiation that fall into this step.
      double rainShare = 1, sunShare = 1, daylight = 1;
      if (!daily) {
        rainShare = 0;
        for (int h = showerStart; h < showerStart + showerHours; ++h) {
          const double weight = std::sin(kPi * (h - showerStart + 0.5) / showerHours);
          double all = 0;
          for (int j = 0; j < showerHours; ++j) all += std::sin(kPi * (j + 0.5) / showerHours);
          const double overlap = std::max(0.0, std::min<double>(to, h + 1) - std::max<double>(from, h));
          rainShare += weight / all * overlap;
        }
        // The radiation follows sin(pi (t - sunrise) / dayLength) over the hours of daylight.
        const double a = std::clamp(from, sunrise, sunrise + dayLength);
        const double b = std::clamp(to, sunrise, sunrise + dayLength);
        sunShare = (std::cos(kPi * (a - sunrise) / dayLength) -
                    std::cos(kPi * (b - sunrise) / dayLength)) / 2;
        daylight = (b - a) / (to - from);
      }
      char date[64];
      std::snprintf(date, sizeof date, "%04d %02d %02d %02d", year, month, day, hour);
      for (std::ofstream& f : files) f << date;
      gridList << date << " grids/soil_temperature_" << (month < 10 ? "0" : "") << month
               << ".grd\n";
      std::vector<double> temperature(scattered.size());
      double rain = 0;
      for (std::size_t s = 0; s < scattered.size(); ++s) {
        const Weather& w = weather[s];
        const double t = daily ? dayTemperature[s]
                               : std::round((w.temperature + warming + 0.3 * hourNoise.Normal()) *
                                            10) / 10;
        temperature[s] = t;
        const double p = daily ? std::round(w.precipitation * 10) / 10
                               : std::round(w.precipitation * rainShare * 100) / 100;
        files[0] << " " << t;
        files[1] << " " << p;
        rain += p;
        files[2] << " " << std::round(std::max(0.3, w.wind * gusts) * 10) / 10;
        files[3] << " " << std::round(std::clamp(w.humidity - drying, 0.2, 1.0) * 100) / 100;
      }
      meanPrecipitation.push_back(rain / static_cast<double>(scattered.size()));
      double intercept = dayIntercept, gradient = dayGradient;
      if (!daily) fitTemperature(temperature, intercept, gradient);
      char line[256];
      // The trend constant equals the intercept, without a trend in x or y.
      std::snprintf(line, sizeof line,
                    "%d %d %d %d %.4f %.6f 0 %.4f %.6f 5000 %.4f %.6f %.4f 0 0\n", year, month, day,
                    hour, intercept, gradient, intercept, gradient, intercept, gradient, intercept);
      regression << line;
      std::snprintf(line, sizeof line,
                    "%d %d %d %d %.2f -0.1150 1500 %.2f -0.1000 5000 %.2f -0.1000 %.2f 0 0\n",
                    year, month, day, hour, seaLevelPressure, seaLevelPressure - 22.5,
                    seaLevelPressure - 22.5, seaLevelPressure);
      pressure << line;
      for (const MeshDay& m : meshDay) {
        files[4] << " " << (daily ? m.radiation : std::round(m.radiation * sunShare));
        files[5] << " "
                 << std::round(std::clamp(m.sunshine / dayLength, 0.0, 1.0) * daylight * 100) /
                        100;
        // Vapour pressure from the step's temperature and humidity, as its value at sea level
        // and its gradient: the line through the values at the lowest and the highest ground,
        // so it stays above 0 at every altitude of the catchment.
        const double humidity = daily ? m.humidity : std::clamp(m.humidity - drying, 0.2, 1.0);
        auto vapour = [&](double z) {
          return humidity * SaturationVapourPressure(intercept + gradient * z + m.offset);
        };
        const double perMetre = (vapour(highest) - vapour(lowest)) / (highest - lowest);
        files[6] << " " << std::round((vapour(lowest) - perMetre * lowest) * 100) / 100;
        files[7] << " " << std::round(perMetre * 1e6) / 1e6;
        files[8] << " " << m.maximum;
        files[9] << " " << m.maximumGradient;
      }
      for (std::ofstream& f : files) f << "\n";
    }
    if (d < days) last = {year, month, day};
    dataEnd = {year, month, day};
    NextDay(year, month, day);
  }
  // The continued run starts on the day after the first run's end.
  Date restartStart = last;
  NextDay(restartStart.year, restartStart.month, restartStart.day);
  std::ostringstream control;
  control << "# The example catchment: four subbasins in a valley between two ridges, "
          << (stepsPerDay == 1 ? "daily steps" : "steps of " + interval + " minutes") << ".\n"
             "$set $out = out/\n$set $state = state/\n"
             "[output_interval]\n24      report interval in hours\n1       warnings on\n"
             "0       unit switch\n0       min_to_int_end: the hour of a record ends its step\n"
             "[output_list]\n0       no listed zones\n"
             "[coordinates]\n47.0    latitude\n9.0     longitude\n15      reference meridian\n"
             "0       time shift\n"
             "[meteo_data_count]\n10      meteorological inputs, each with its section below\n"
             "[meteo_names]\n";
  struct InputSetting {
    const char* name;
    int method;
    std::string files;       // the station, regression or grid-list files of the method
    int writeCode;           // result grid
    int statistics;          // zone statistics: every zone, daily (or monthly sums)
    std::string limits;      // lower limit, replacement, upper limit, replacement (each with
                             // its comment)
  };
  // The limits of the results: a value below the lower limit is replaced by the first
  // replacement, one above the upper limit by the second.
  const auto kLimits = [](double lower, double upper) {
    return Column(lower) + "lower limit\n" + Column(lower) + "replaces a value below it\n" +
           Column(upper) + "upper limit\n" + Column(upper) + "replaces a value above it\n";
  };
  // The file lines of a method: its station files (or grid list), then its regression file.
  const std::string station = " AdditionalColumns=0    station file, no additional columns\n";
  const std::string noRegression = "none.reg    no regression file";
  const InputSetting settings[10] = {
      // regression and idw, monthly means
      {"temperature", 3,
       "stations/temperature.dat" + station + "stations/temperature.reg    regression file",
       70, 2001, kLimits(-60, 50)},
      // inverse distance, monthly sums
      {"precipitation", 1, "stations/precipitation.dat" + station + noRegression, 30, 4001,
       kLimits(0, 500)},
      // nearest station, the last day's grid
      {"wind_speed", 4, "stations/wind_speed.dat" + station + noRegression, 3, 2001,
       kLimits(0, 60)},
      // inverse distance, the grid of every step
      {"air_humidity", 1, "stations/air_humidity.dat" + station + noRegression,
       stepsPerDay == 1 ? 1 : 4, 2001, kLimits(0, 1)},
      // bicubic spline on the mesh; below what the sun gives in a step (1367 Wh/m2 an hour)
      {"global_radiation", 7, "stations/global_radiation.dat" + station + noRegression, 0, 2001,
       kLimits(0, stepsPerDay == 1 ? 12000 : 1367 * 24 / stepsPerDay)},
      // bilinear on the mesh, the last day's grid
      {"sunshine_duration", 5, "stations/sunshine_duration.dat" + station + noRegression, 3,
       2001, kLimits(0, 1)},
      // altitude regression only
      {"air_pressure", 2,
       "none.dat    no station file\nstations/air_pressure.reg    regression file", 0, 2001,
       kLimits(500, 1100)},
      // bilinear of the value at sea level and of the gradient
      {"vapor_pressure", 6,
       "stations/vapor_pressure_0m.dat AdditionalColumns=0    values at sea level\n"
       "stations/vapor_pressure_gradient.dat AdditionalColumns=0    gradients per m\n" +
           noRegression,
       0, 2001, kLimits(0, 40)},
      // bicubic splines of the value at sea level and of the gradient
      {"temperature_max", 8,
       "stations/temperature_max_0m.dat AdditionalColumns=0    values at sea level\n"
       "stations/temperature_max_gradient.dat AdditionalColumns=0    gradients per m\n" +
           noRegression,
       0, 2001, kLimits(-60, 50)},
      // grids interpolated elsewhere
      {"soil_temperature", 9,
       "grids/soil_temperature.lst AdditionalColumns=0    grid list\n" + noRegression, 0, 2001,
       kLimits(-30, 40)},
  };
  for (const InputSetting& s : settings) {
    control << s.name << "    a meteorological input, its section of this name below\n";
  }
  control << "[model_time]\n" << 24 / stepsPerDay << (stepsPerDay == 1 ? "" : " ")
          << "      start hour\n" << DayLines(kFirstDay, "start")
          << "24      end hour\n" << DayLines(last, "end")
          << "[zone_grid]\nzones.grd    subbasin codes, the model grid\n"
             "[elevation_model]\ndem.grd      ground elevation, m a.s.l.\n"
             "[standard_grids]\n8       grids read at the start\n"
             "landuse.grd landuse 0                          land-use codes of the table\n"
             "soil.grd soil_types 0                          soil codes of the table\n"
             "ice_firn.grd ice_firn 0                        glacier cells: 1 ice, 2 firn\n"
             "zones.grd zonegrid_soilmodel 0                 subbasins of the soil module\n"
             "topographic_index.grd topographic_faktor 0     ln(a / tan b)\n"
             "flow_times.grd flow_times 0                    to the subbasin outlet, s\n"
             "lake_codes.grd lake_codes 0                    lake 1, no lake -1\n"
             "max_ponding.grd max_ponding_storage 0          lake depth, m\n"
             // The state the run starts from: read (flag 1) or filled, written at its end.
             "[variable_grids]\n3       grids of the state\n"
             "$state//albedo.grd albedo 0 0.2                    albedo, 0.2 where not read\n"
             "3       write code\n"
             "0       read flag\n"
             "$state//soil_storage.grd soil_storage 0 0.5        relative soil moisture\n"
             "3       write code\n0       read flag\n"
             "$state//ponding_storage.grd ponding_storage 0 0    ponding water, mm\n"
             "3       write code\n0       read flag\n"
             "[landuse_table]\n3       land-use types\n"
             "11 meadow 0.2 60 60 60 60 60 60 60 60 60 60 60 60 1 120 240 366 2 3 3 2 0.05 0.1 "
             "0.1 0.05 0.9 0.9 0.9 0.9 0.25 0.25 0.25 0.25    code, name, albedo, rsc of 12 months, "
             "4 days of the year, LAI, z0, VCF, root depth at them\n"
             "12 forest 0.1 90 90 90 90 90 90 90 90 90 90 90 90 1 120 240 366 5 6 6 5 1.2 1.2 "
             "1.2 1.2 1 1 1 1 0.7 0.7 0.7 0.7    the same for the forest\n"
             "13 rock 0.3 200 200 200 200 200 200 200 200 200 200 200 200 1 120 240 366 0.1 0.1 "
             "0.1 0.1 0.01 0.01 0.01 0.01 0.05 0.05 0.05 0.05 0.1 0.1 0.1 0.1    the same for "
             "the rock\n"
             "[multilayer_landuse]\n3       two vegetation layers: forest over a meadow\n"
             "11 meadow { Landuse_Layers = 11, -9999; }    the meadow alone\n"
             "12 forest { Landuse_Layers = 12, 11; k_extinct = 0.5; LAI_scale = 10; }    forest "
             "over a meadow\n"
             "13 rock { Landuse_Layers = 13, -9999; }    the rock alone\n"
             "[soil_table]\n2       soil types\n"
             "5 loam 22 40 0.000003 400    code, name, field capacity and total pore volume "
             "in vol. %, ksat in m/s, suction in mm\n"
             "3 sand 15 35 0.0002 150      the same for the sand\n"
             "[substance_transport]\n0       tracers\n"
             "[precipitation_correction]\n1       do_it\n0       threshold temperature, degC\n"
             "1.05    rain constant\n0.01    rain slope per m/s\n1.2     snow constant\n"
             "0.05    snow slope per m/s\n";
  for (const InputSetting& s : settings) {
    control << "[" << s.name << "]\n"
            << s.method << "       interpolation method\n"
            << s.files << "\n"
            << "$out//" << s.name << ".grd    result grid\n"
            << Column(s.writeCode) << "write code of the result grid\n"
            << "1.0     scaling factor\n"
            << "$out//" << s.name << ".sta " << s.statistics << "    zone statistics, code\n"
            << "9999    nodata of the station values\n"
            << "2       idw weight\n0.5     idw fraction\n"
            << 4 * g.columns * g.cellsize << "   maximum distance in m\n"
            << "0       anisotropy slope\n1       anisotropy b/a\n"
            << s.limits << "0       no scenario\n";
  }
  // Radiation and temperature corrected for slope, aspect and shading of the terrain, every
  // fifth day, from six parts of the day.
  control << "[radiation_correction]\n1       flow control\n" << interval << "    time interval in minutes\n"
             "2       method: factor, shading and corrected temperature\n"
             "$out//corr_temperature.grd    corrected temperature\n0       write code\n"
             "1.0     spreading factor of the temperature correction\n"
             "$out//radiation_correction.grd    correction factor of the radiation\n"
             "0       write code\n"
             "$out//shadow.grd    shade of the terrain\n0       write code\n"
          << (stepsPerDay == 1 ? "5       steps between corrections\n6       splittings of a step\n"
                               : "1       steps between corrections\n1       splittings of a step\n");
  // Potential evapotranspiration by Penman-Monteith from the radiation, sunshine, humidity,
  // vapour pressure, air pressure and wind: daily zone means of the transpiration, interception
  // and soil evaporation and of the radiation, monthly sums of the transpiration grid.
  control << "[evapotranspiration]\n1       flow control\n" << interval << "    time interval in minutes\n"
             "1       method: Penman-Monteith\n"
             // The monthly factors of HAMON and of HAUDE are read as 24 numbers across the line
             // break: a comment there would be read as the next number.
             "1 1 1 1 1 1 1 1 1 1 1 1\n"
             "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n"
             "1       fk, coast factor of WENDLING\n"
             "$out//etp.grd    potential evapotranspiration\n30      monthly sums\n"
             "$out//etp.sta 2001    daily zone means\n"
             "$out//etr.grd    real evapotranspiration\n10      the sum over the run: out/etr.sum\n"
             "$out//etr.sta 2001    daily zone means\n"
             "$out//evap.grd    potential soil evaporation\n0       write code\n"
             "$out//evap.sta 2001    daily zone means\n"
             "$out//evar.grd    real soil evaporation\n0       write code\n"
             "$out//evar.sta 2001    daily zone means\n"
             "$out//evrs.grd    snow evaporation\n0       write code\n"
             "$out//evrs.sta 2001    daily zone means\n"
             "$out//eip.grd    potential interception evaporation\n0       write code\n"
             "$out//eip.sta 2001    daily zone means\n"
             "$out//rgex.sta 2001    global radiation, daily zone means\n"
             "0.23 0.52 0.25 0           global radiation from relative sunshine\n"
             "0.072 -0.808 1.749 -0.239  relative sunshine from the radiation ratio\n"
             "0.72 0.08                  transmission: mean and amplitude over the year\n"
             "1500                       height scale of the temperature amplitude, m\n"
             "6 7 8 9 10 10 10 10 9 8 6 5  daily temperature amplitude per month, K\n"
             "0.6 0.1                    day share of the amplitude and its variation\n";
  // Snow by the energy-balance method with the vapour pressure (4); the glacier melts by degree
  // days with a radiation term (2).
  control << "[snow_model]\n1       flow control\n" << interval << "    time interval in minutes\n"
             "4       method: radiation melt, rain on snow with vapour pressure\n"
             "1.0     transzone, K\n0.5     T0R, rain/snow threshold, degC\n"
             "0.0     T0, melt threshold, degC\n0.1     CWH, water holding capacity\n"
             "0.5     CRFR, refreezing coefficient\n3.0     C0, mm/(K day)\n"
             "2.0     C1, mm/(K day)\n0.2     C2, mm/(K day m/s)\n0.01    z0, m\n"
             "1.0     RMFMIN, mm/(K day)\n3.0     RMFMAX, mm/(K day)\n"
             "0.45    ALBsnow_min\n0.90    ALBsnow_max\n"
             "$state//rain.grd    rain\n3       write code\n"
             "$out//rain.sta " << 4000 + 30 * stepsPerDay << "    zone sums of 30 days\n"
             "$state//snowfall.grd    snowfall\n3       write code\n"
             "$out//snowfall.sta " << 4000 + 30 * stepsPerDay << "    zone sums of 30 days\n"
             "$state//days_snow.grd    days with snow cover\n3       write code\n"
             "$out//days_snow.sta " << 4000 + 30 * stepsPerDay << "    zone sums of 30 days\n"
             "$state//snow_age.grd    age of the snow cover\n3       write code\n"
             "$out//snow_age.sta 0    no zone statistics\n"
             "$out//albedo.sta 2001    daily zone means\n"
             "$out//snow_outflow.grd    outflow of the snow cover\n0       write code\n"
             "$out//snow_outflow.sta 2001    daily zone means\n"
             "$out//snow_melt.grd    snow melt\n0       write code\n"
             "$out//snow_melt.sta 0    no zone statistics\n"
             "$state//snow_solid.grd    solid water of the cover\n3       write code\n"
             "$state//snow_liquid.grd    liquid water of the cover\n3       write code\n"
             "$out//snow_storage.sta 2001    daily zone means\n"
             "$state//snow_storage.grd    water of the cover\n"
             "73      monthly means, and the grid at the end of the run\n"
             "0       storage flag: the storage grids start at 0\n"
             "[ice_firn]\n2       glacier method: degree day with radiation\n"
             "6.0     DDFice, mm/(K day)\n4.5     DDFfirn\n3.5     DDFsnow\n"
             "2.0     MF, mm/(K day)\n0.00025 Aice_min, mm/(K Wh/m2)\n0.0004  Aice_max\n"
             "0.00015 Asnow_min\n0.00025 Asnow_max\n"
          << Column(4 * stepsPerDay) << "kice_els, steps\n" << Column(8 * stepsPerDay)
          << "kfirn_els\n" << Column(20 * stepsPerDay) << "ksnow_els\n"
          << Column(0.5 / stepsPerDay) << "initial Qice_els, mm per step\n"
          << Column(0.5 / stepsPerDay) << "initial Qfirn_els\n" << Column(0.2 / stepsPerDay)
          << "initial Qsnow_els\n"
             "$out//firn_melt.grd    firn melt\n0       write code\n"
             "$out//firn_melt.sta 2001    daily zone means\n"
             "$out//ice_melt.grd    ice melt\n0       write code\n"
             "$out//ice_melt.sta 2001    daily zone means\n"
             "$out//glacier_runoff.sta 2001    daily zone means\n";
  // The soil module after TOPMODEL with the delayed base flow (method 2), its state and runoff
  // as daily means per subbasin, and the infiltration excess. The parameters come in three
  // groups: the lower subbasins 1 and 2 (codes 1 and 3 listed, 2 takes the values of 1 and 4
  // those of 3), the upper subbasins 3 and 4, and the glacier.
  control << "[soil_model]\n1       flow control\n" << interval << "    time interval in minutes\n"
             "2       base-flow method: with the delayed base flow\n"
             "$state//saturation_deficit.grd    saturation deficit, mm\n"
             "3       written at the end of the run\n"
             "$state//unsaturated_zone.grd    unsaturated zone, mm\n3       write code\n"
             "$state//interflow_storage.grd    interflow storage, mm\n3       write code\n"
             "$state//inactive_moisture.grd    inactive soil moisture, mm\n3       write code\n"
             "$state//inactive_capacity.grd    inactive storage capacity, mm\n"
             "3       write code\n"
             "$state//saturated_share.grd    saturation index\n3       write code\n"
             "$out//direct_runoff.grd    direct runoff, mm per step\n0       write code\n"
             "$out//interflow.grd    interflow, mm per step\n0       write code\n"
             "$out//peak_flow.grd    largest direct runoff of the run\n"
             "$out//direct_runoff.sta 2001    daily zone means\n"
             "$out//interflow.sta 2001    daily zone means\n"
             "$out//base_flow.sta 2001    daily zone means\n"
             "$out//delayed_base_flow.sta 2001    daily zone means\n"
             "$out//total_runoff.sta 2001    daily zone means\n"
             "$out//soil_moisture.sta 2001    daily zone means\n"
             "$out//unsaturated_zone.sta 2001    daily zone means\n"
             "$out//interflow_storage.sta 2001    daily zone means\n"
             "$out//saturation_deficit.sta 2001    daily zone means\n"
             "1       3       5       subbasin codes with values of their own\n"
             "0.025   0.03    0.02    m, recession of the saturated zone, m\n"
             "5e-7    5e-7    5e-7    Tkorr, transmissivity scaling\n"
             "0.5     0.4     0.4     Kkorr, scaling of the unsaturated zone\n"
             "12      8       6       k_ELS_QD, direct runoff recession, h\n"
             "30      25      10      SHmax, interflow storage, mm\n"
             "72      48      24      k_ELS_QI, interflow recession, h\n"
             "720     480     240     k_ELS_QBB, delayed base flow recession, h\n"
             "0.01    0.01    0.01    alpha, delayed base flow, per hour\n"
          << Column(0.2 / stepsPerDay) << Column(0.2 / stepsPerDay) << Column(0.1 / stepsPerDay)
          << "QBBini, initial delayed base flow, mm per step\n"
             "5       5       0       SUZini, initial interflow storage, mm\n"
             "0.3     0.2     0.1     SDini, initial deficit, share of nFK\n"
             "8       8       8       Pgrenz, macropore threshold, mm/h\n"
             "0.5     0.5     0.5     Rrueck\n"
             "0.3     0.4     0.5     QDsnow, share of snowmelt running off\n"
             "0       storage flag: start from the parameters\n"
             "$state//storage.ftz    storage content file\n";
  control << "[infiltration_model]\n1       own flag: infiltration excess on\n"
             "" << interval << "    time interval in minutes\n"
             "$out//infiltration_excess.grd    infiltration excess, mm per step\n"
             "0       write code\n"
             "$out//infiltration_excess.sta 2001    daily zone means\n"
             "$out//saturation_marker.grd    saturated from above\n0       write code\n"
             "0.3     share of the excess through macropores\n";
  // Interception in both layers, evaporating at the potential transpiration (method 1), with
  // 0.2 mm of storage per unit leaf area; daily zone means, the storage grid at the end.
  control << "[interception_model]\n1       flow control\n" << interval << "    time interval in minutes\n"
             "1       method: evaporation from the potential transpiration\n"
             "$out//throughfall.grd    throughfall, mm per step\n0       write code\n"
             "$out//throughfall.sta 2001    daily zone means\n"
             "$out//interception_evaporation.grd    mm per step\n0       write code\n"
             "$out//interception_evaporation.sta 2001    daily zone means\n"
             "$state//interception_storage.grd    water on the leaves, mm\n"
             "3       written at the end of the run\n"
             "$out//interception_storage.sta 2001    daily zone means\n"
             "0.2     SIdicke, mm per unit leaf area index\n"
             "0       storage flag: the storages start at 0\n";
  // The lake: the ground under it lowered by its depth (method 2), open-water albedo and
  // roughness length, and its water from the lake's volume (0) or from the ponding grid (1).
  control << "[lake_model]\n1       lakes on\n2       initialization: the ground lowered\n"
             "0.08    albedo of open water\n0.001   z0 of open water, m\n"
             "0       readgrids: the lake's water from its volume\n";
  WriteRouting(control, folder, g, zones, meanPrecipitation, minutes, lakeVolume);
  const std::string text = control.str();
  std::ofstream(folder / "catchment.cntrl") << text;

  // The run continued from the state at the end of catchment.cntrl: the results under
  // out_restart/, the state read from state/ and written there again at its end.
  std::string restart = text;
  auto change = [](std::string& target, const std::string& from, const std::string& to) {
    const std::size_t at = target.find(from);
    if (at == std::string::npos || target.find(from, at + 1) != std::string::npos) {
      std::cerr << "generate_catchment: no single \"" << from << "\" in the control file\n";
      std::exit(3);
    }
    target.replace(at, from.size(), to);
  };
  change(restart, "ridges, ", "ridges, continued from the state at the end of catchment.cntrl, ");
  change(restart, "$set $out = out/\n", "$set $out = out_restart/\n");
  const std::string startOfData =
      "start hour\n" + DayLines(kFirstDay, "start") + "24      end hour\n";
  const std::string dates = startOfData + DayLines(last, "end");
  change(restart, dates,
         "start hour\n" + DayLines(restartStart, "start") + "24      end hour\n" +
             DayLines(dataEnd, "end"));
  change(restart, "where not read\n3       write code\n0       read flag\n",
         "where not read\n3       write code\n1       read flag\n");
  change(restart, "soil moisture\n3       write code\n0       read flag\n",
         "soil moisture\n3       write code\n1       read flag\n");
  change(restart, "ponding water, mm\n3       write code\n0       read flag\n",
         "ponding water, mm\n3       write code\n1       read flag\n");
  change(restart, "0       storage flag: the storage grids start at 0\n",
         "1       storage flag: the storage grids read from their files\n");
  change(restart, "0       storage flag: the storages start at 0\n",
         "1       storage flag: the storages read from their files\n");
  change(restart, "0       storage flag: start from the parameters\n",
         "1       storage flag: the state grids, the soil and the routing section\n");
  change(restart, "0       readgrids: the lake's water from its volume\n",
         "1       readgrids: the lake's water from the ponding grid\n");
  std::ofstream(folder / "catchment_restart.cntrl") << restart;
  std::filesystem::create_directories(folder / "out_restart");

  // The "true" discharge the gauges measure: the run over all the data, without observations,
  // its results and state under out_observed/.
  std::string truth = text;
  change(truth, "ridges, ", "ridges, the discharge the gauges observe, over all the data, ");
  change(truth, "$set $out = out/\n$set $state = state/\n",
         "$set $out = out_observed/\n$set $state = out_observed/state/\n");
  change(truth, dates, startOfData + DayLines(dataEnd, "end"));
  change(truth, "\nobserved_discharge.dat    observed discharge, mm per step\n",
         "\nnone    no observed discharge\n");
  // The catchment the gauges see is not the model's: its soils drain more slowly, its interflow
  // is slower and its snow melts faster, so the efficiencies of catchment.cntrl at the gauges
  // lie below 1 for a reason besides the measurement error.
  change(truth, "0.025   0.03    0.02    m, recession of the saturated zone, m\n",
         "0.05    0.06    0.04    m, recession of the saturated zone, m (the model's 0.025 0.03 "
         "0.02)\n");
  change(truth, "12      8       6       k_ELS_QD, direct runoff recession, h\n",
         "36      24      16      k_ELS_QD, direct runoff recession, h (the model's 12 8 6)\n");
  change(truth, "72      48      24      k_ELS_QI, interflow recession, h\n",
         "110     70      30      k_ELS_QI, interflow recession, h (the model's 72 48 24)\n");
  change(truth, "5e-7    5e-7    5e-7    Tkorr, transmissivity scaling\n",
         "2e-7    2e-7    2e-7    Tkorr, transmissivity scaling (the model's 5e-7)\n");
  change(truth, "1.05    rain constant\n", "1.15    rain constant (the model's 1.05)\n");
  change(truth, "1.2     snow constant\n", "1.35    snow constant (the model's 1.2)\n");
  change(truth, "0.0     T0, melt threshold, degC\n",
         "-1.0    T0, melt threshold, degC (the model's 0)\n");
  change(truth, "3.0     RMFMAX, mm/(K day)\n", "4.5     RMFMAX, mm/(K day) (the model's 3)\n");
  change(truth, "3.0     C0, mm/(K day)\n", "4.5     C0, mm/(K day) (the model's 3.0)\n");
  std::ofstream(folder / "catchment_observed.cntrl") << truth;
  std::filesystem::create_directories(folder / "out_observed" / "state");
  auto dateText = [](const Date& date) {
    return std::to_string(date.day) + "." + std::to_string(date.month) + "." +
           std::to_string(date.year);
  };
  // The days argument is the length of the run; the station data hold twice as many.
  std::cout << "example catchment of " << g.columns << " x " << g.rows << " cells and "
            << stationCount << " stations written to " << folder.string() << "\nstation data of "
            << 2 * days << " days, " << dateText(kFirstDay) << " to " << dateText(dataEnd)
            << (stepsPerDay == 1 ? ", daily" : ", " + interval + " minutes a step")
            << ": catchment.cntrl runs the first " << days << " days (" << dateText(kFirstDay)
            << " to " << dateText(last) << "), catchment_restart.cntrl the other " << days << " ("
            << dateText(restartStart) << " to " << dateText(dataEnd)
            << "), catchment_observed.cntrl all " << 2 * days << "\n";
  return 0;
}
