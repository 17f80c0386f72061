// Position of the sun for the process modules: declination, equation of time, sunrise and sunset,
// elevation and azimuth, incidence on a slope and the daylight share of a time step.
// All functions read only their arguments and constant tables: they may run on many threads.
// Calendar without leap days (February 28). Times of day are hours in the zone time of the
// reference meridian; longitudes are positive to the east.
#pragma once

namespace quellix {

// The model's value of pi; the sun formulas use it for every degree-radian conversion.
inline constexpr double kSunPi = 3.141592653;
inline constexpr double kDegreesPerRadian = 57.29577952383886;
// Radiation of the sun outside the atmosphere on a surface facing it at the mean Earth-Sun
// distance, W/m2.
inline constexpr double kSolarConstant = 1367;

// Equation of time (apparent minus mean solar time) on the first day of each month, minutes;
// index 0 repeats December and index 13 repeats January.
inline constexpr double kEquationOfTimeMinutes[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5,
                                                      -3.5, -6.3, -0.3, 10,   16.4, 11.3, -3.2};

// Solar declination, degrees: a cosine with its minimum on day of year 355.
double Declination(int day, int month);

// Equation of time, hours: linear between the first days of this month and the next.
double EquationOfTime(int day, int month);

enum class DayKind { Normal, PolarDay, PolarNight };

struct SunTimes {
  double sunrise = -1;  // hours; -1 when the sun neither rises nor sets
  double sunset = -1;   // hours; may lie outside 0..24
  DayKind kind = DayKind::Normal;
};

SunTimes SunriseSunset(int day, int month, double latitudeDegrees, double longitudeDegrees,
                       double referenceMeridianDegrees);

// Elevation above the horizon, degrees; below the horizon the depression, also positive.
double SunElevation(int day, int month, double latitudeDegrees, double longitudeDegrees,
                    double referenceMeridianDegrees, double timeHours);

struct SunDirection {
  double azimuth = 0;    // radians from north through east
  double elevation = 0;  // radians, negative below the horizon
};

SunDirection SunPosition(int day, int month, double latitudeDegrees, double longitudeDegrees,
                         double referenceMeridianDegrees, double timeHours);

// Cosine of the angle between two directions given by azimuth and polar angle (radians); for the
// sun and a surface normal (aspect, slope) the cosine of the angle of incidence.
double IncidenceCosine(double azimuth1, double polarAngle1, double azimuth2, double polarAngle2);

// Hours of the window start..end before sunrise and after sunset (both folded into 0..24),
// compared as they are, without wrapping round midnight; a window in the night after sunset
// counts as nightHours.
struct NightHours {
  double beforeSunrise = 0;
  double afterSunset = 0;
};
NightHours NightOfWindow(double start, double end, double sunrise, double sunset,
                         double nightHours);

struct DaylightShares {
  double sunrise = 0;  // hours, folded into 0..24
  double sunset = 0;   // hours, folded into 0..24
  float hoursBeforeSunrise = 0;
  float hoursAfterSunset = 0;
  float nightShare = 0;
  float daylightShare = 0;
  int nightFlag = 0;
};

// Daylight and night of the step that ends at stepHour + minToIntEndHours and lasts
// intervalMinutes (24 hours for longer intervals).
DaylightShares DaylightFraction(int day, int month, int stepHour, double latitudeDegrees,
                                double longitudeDegrees, double referenceMeridianDegrees,
                                double intervalMinutes, double minToIntEndHours);

}  // namespace quellix
