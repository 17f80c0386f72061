// The most a horizontal surface at the top of the atmosphere can receive in a step of global
// radiation, Wh/m2: the bound above which a station value is told (a file in kJ/m2). It must not
// lie below what the sun gives at any latitude and date, so it has a sun of its own, apart from
// the model's (framework/sun_geometry.h, the declination and equation of time the modules
// compute with, which are off by up to a degree and ignore the leap day):
// - the sun of the astronomical almanac's low-precision formulas (mean longitude and anomaly,
//   ecliptic longitude, obliquity, distance in AU) on the true calendar, within about 0.01
//   degrees of declination from 1950 to 2050 and 0.05 from 1600 to 2399; a year outside that
//   span is taken at the same date of a year in it (the Gregorian calendar repeats every 400
//   years), within some tenths of a degree;
// - refraction: the sun counts as up down to a true elevation of -0.833 degrees (its upper limb
//   on the horizon) and gives the solar constant times the distance factor and
//   sin(elevation) + sin(0.833 degrees), at least what a sun lifted by 0.833 degrees gives;
// - twilight: kTwilightMargin more while the sun's centre stands less than 6 degrees below the
//   horizon or above it (civil twilight and day), for the sky's diffuse light, which with the sun
//   on the horizon is a few W/m2 under a clear sky (some 400 to 800 lux);
// - the data may be dated in any zone and at any hour: a step of a day or less is the window of
//   its length centred on solar noon (no window of that length on that day receives more), with
//   the sun of whichever of the instants every 6 hours from noon UT of the day before to noon UT
//   of the day after gives most; a longer step the sum of the whole days that end on its date.
// All functions read only their arguments.
#pragma once

namespace quellix {

// Radiation of the sun outside the atmosphere at the mean Earth-Sun distance, W/m2 (a little
// above the measured 1361).
inline constexpr double kBoundSolarConstant = 1367;
// Margin for the sky's light in civil twilight and around sunrise and sunset, W/m2.
inline constexpr double kTwilightMargin = 20;
// The true elevations at which the sun counts as risen (refraction and semi-diameter) and at
// which civil twilight ends, degrees.
inline constexpr double kRefractedHorizon = -0.833;
inline constexpr double kTwilightHorizon = -6;

struct AlmanacSun {
  double declination = 0;     // radians
  double distanceFactor = 1;  // (mean distance / distance)^2
};

// Days from 1 January 2000 12:00 UT to noon UT of the date; a day beyond the month's end runs on
// into the next month.
double DaysFromJ2000Noon(int year, int month, int day);

// The sun at the instant daysFromJ2000 (days from 1 January 2000 12:00 UT).
AlmanacSun SunOfInstant(double daysFromJ2000);

// Wh/m2 within the hours centred on solar noon (the whole day for 24 and more) at the latitude,
// with the margins for refraction and twilight, for a sun of that declination and distance.
double TopOfAtmosphereAroundNoon(const AlmanacSun& sun, double latitudeDegrees, double hours);

// The bound of a step of stepMinutes whose record is dated on the date, Wh/m2. Infinite for a
// step or date that is none (a step of 0 minutes, a month outside 1..12, a day outside 1..31).
double TopOfAtmosphereOfStep(int year, int month, int day, double latitudeDegrees,
                             int stepMinutes);

}  // namespace quellix
