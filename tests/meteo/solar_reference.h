// An independent road to what the top of the atmosphere receives: the sun of the solar
// calculators' Julian-century series (geometric mean longitude and anomaly with their quadratic
// terms, the equation of the centre to the third harmonic, nutation and aberration in the
// apparent longitude, the corrected obliquity, the equation of time), the Julian day by the
// astronomers' rule, and the irradiance of a horizontal surface summed minute by minute with the
// sun moving through the day.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace quellix::testing {

inline constexpr double kReferenceSolarConstant = 1367;  // W/m2

inline double ReferenceRadians(double degrees) { return degrees * M_PI / 180; }

// Julian day of the date at 0:00 UT, Gregorian calendar.
inline double JulianDayAtMidnight(int year, int month, int day) {
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  const double a = std::floor(year / 100.0);
  const double b = 2 - a + std::floor(a / 4);
  return std::floor(365.25 * (year + 4716)) + std::floor(30.6001 * (month + 1)) + day + b - 1524.5;
}

struct ReferenceSun {
  double declination = 0;           // degrees
  double distanceFactor = 1;        // (1 AU / distance)^2
  double equationOfTimeMinutes = 0;  // apparent minus mean solar time
};

inline ReferenceSun ReferenceSunAt(double julianDay) {
  const double t = (julianDay - 2451545) / 36525;  // Julian centuries
  const double meanLongitude = std::fmod(280.46646 + t * (36000.76983 + 0.0003032 * t), 360.0);
  const double meanAnomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  const double m = ReferenceRadians(meanAnomaly);
  const double centre = std::sin(m) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                        std::sin(2 * m) * (0.019993 - 0.000101 * t) +
                        std::sin(3 * m) * 0.000289;
  const double trueAnomaly = ReferenceRadians(meanAnomaly + centre);
  const double radius = 1.000001018 * (1 - eccentricity * eccentricity) /
                        (1 + eccentricity * std::cos(trueAnomaly));  // AU
  const double node = ReferenceRadians(125.04 - 1934.136 * t);
  const double apparentLongitude =
      ReferenceRadians(meanLongitude + centre - 0.00569 - 0.00478 * std::sin(node));
  const double meanObliquity =
      23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60;
  const double obliquity = ReferenceRadians(meanObliquity + 0.00256 * std::cos(node));
  ReferenceSun sun;
  sun.declination =
      std::asin(std::sin(obliquity) * std::sin(apparentLongitude)) * 180 / M_PI;
  sun.distanceFactor = 1 / (radius * radius);
  const double y = std::pow(std::tan(obliquity / 2), 2);
  const double l = ReferenceRadians(meanLongitude);
  sun.equationOfTimeMinutes =
      4 * 180 / M_PI *
      (y * std::sin(2 * l) - 2 * eccentricity * std::sin(m) +
       4 * eccentricity * y * std::sin(m) * std::cos(2 * l) - 0.5 * y * y * std::sin(4 * l) -
       1.25 * eccentricity * eccentricity * std::sin(2 * m));
  return sun;
}

// The sun at the middle of every minute from 0:00 UT of the day daysBefore days before the date
// to 24:00 UT of the day daysAfter days after it.
class MinuteSuns {
 public:
  MinuteSuns(int year, int month, int day, int daysBefore, int daysAfter)
      : firstMinute_(-1440 * daysBefore) {
    const double midnight = JulianDayAtMidnight(year, month, day);
    const int minutes = 1440 * (daysBefore + 1 + daysAfter);
    sinDeclination_.resize(minutes);
    cosDeclination_.resize(minutes);
    factor_.resize(minutes);
    cosHourAngle_.resize(minutes);
    sinHourAngle_.resize(minutes);
    for (int k = 0; k < minutes; ++k) {
      const double minute = firstMinute_ + k + 0.5;  // from 0:00 UT of the date
      const ReferenceSun sun = ReferenceSunAt(midnight + minute / 1440);
      sinDeclination_[k] = std::sin(ReferenceRadians(sun.declination));
      cosDeclination_[k] = std::cos(ReferenceRadians(sun.declination));
      factor_[k] = kReferenceSolarConstant * sun.distanceFactor;
      // At longitude 0: degrees from the meridian, positive in the afternoon.
      const double hourAngle = ReferenceRadians((minute + sun.equationOfTimeMinutes) / 4 - 180);
      cosHourAngle_[k] = std::cos(hourAngle);
      sinHourAngle_[k] = std::sin(hourAngle);
    }
  }

  int firstMinute() const { return firstMinute_; }
  int size() const { return static_cast<int>(factor_.size()); }

  // A place: latitude and longitude (degrees, east positive) as the zenith angle takes them.
  struct Place {
    double sinLatitude, cosLatitude, cosLongitude, sinLongitude;
  };
  static Place PlaceAt(double latitudeDegrees, double longitudeDegrees) {
    const double phi = ReferenceRadians(latitudeDegrees);
    const double lambda = ReferenceRadians(longitudeDegrees);
    return {std::sin(phi), std::cos(phi), std::cos(lambda), std::sin(lambda)};
  }
  // Cosine of the sun's zenith angle at sample k at the place.
  double ZenithCosine(int k, const Place& place) const {
    const double cosHourAngle =
        cosHourAngle_[k] * place.cosLongitude - sinHourAngle_[k] * place.sinLongitude;
    return place.sinLatitude * sinDeclination_[k] +
           place.cosLatitude * cosDeclination_[k] * cosHourAngle;
  }
  double Factor(int k) const { return factor_[k]; }  // W/m2 on a surface facing the sun
  // The minute of from..to (from 0:00 UT of the date) nearest to solar noon at the longitude.
  int SolarNoon(double longitudeDegrees, int from, int to) const {
    const Place place = PlaceAt(0, longitudeDegrees);
    int noon = from;
    double highest = -2;
    for (int minute = from; minute < to; ++minute) {
      const std::size_t k = static_cast<std::size_t>(minute - firstMinute_);
      const double cosHourAngle =
          cosHourAngle_[k] * place.cosLongitude - sinHourAngle_[k] * place.sinLongitude;
      if (cosHourAngle > highest) {
        noon = minute;
        highest = cosHourAngle;
      }
    }
    return noon;
  }

  // Running sums of Wh/m2 over the samples of what weight(k) gives in W/m2: sums[j] is the sum
  // over samples 0..j-1.
  template <typename Weight>
  std::vector<double> RunningSums(Weight weight) const {
    std::vector<double> sums(factor_.size() + 1, 0.0);
    for (std::size_t k = 0; k < factor_.size(); ++k) {
      sums[k + 1] = sums[k] + weight(static_cast<int>(k)) / 60;
    }
    return sums;
  }
  // The top of the atmosphere, W/m2, at the latitude and longitude.
  std::vector<double> TopOfAtmosphereSums(double latitudeDegrees, double longitudeDegrees) const {
    const Place place = PlaceAt(latitudeDegrees, longitudeDegrees);
    return RunningSums(
        [&](int k) { return Factor(k) * std::max(0.0, ZenithCosine(k, place)); });
  }
  // Wh/m2 of the running sums over the minutes start..end from 0:00 UT of the date.
  double Window(const std::vector<double>& sums, int start, int end) const {
    return sums[static_cast<std::size_t>(end - firstMinute_)] -
           sums[static_cast<std::size_t>(start - firstMinute_)];
  }

 private:
  int firstMinute_;
  std::vector<double> sinDeclination_, cosDeclination_, factor_, cosHourAngle_, sinHourAngle_;
};

}  // namespace quellix::testing
