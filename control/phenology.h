// Dynamic phenology of one cell and vegetation layer: forcing and chilling sums driven by the
// daily mean temperature, the forcing threshold they give, the start day of the growing season,
// the cell's own sample days and the start of leaf fall. One call per day, with the land-use
// record of the cell's layer; temperatures in degrees Celsius, days as Julian days.
#pragma once

#include "control/landuse_table.h"

namespace quellix {

// Forcing rate of a temperature excess x (K above the base temperature), forcing units per day:
// the logistic curve 28.4 / (1 + exp(-0.185 * (x - 18.4))), in double precision, rounded.
float ForcingRate(double excess);

// Chilling unit of a day: a triangle that is 0 at or below offset1 and at or above offset2 and
// rises linearly to 1 at the base temperature.
float ChillingUnit(float temperature, float offset1, float base, float offset2);

// Forcing threshold after a chilling sum: a * exp(b * chilling) (DynamicPhenology_2) and the
// count of cold days: a + b * ln(days), a for no cold day (DynamicPhenology_4).
float ChillingForcingThreshold(float a, float b, float chilling);
float ColdDayForcingThreshold(float a, float b, float coldDays);

// Days in a row with a 7-day mean below the xylem-stop temperature that start leaf fall.
inline constexpr int kLeafFallTriggerDays = 5;

// The sample day k of the cell's list days[0..]: days[1..n] are the sample days (0 or less = not
// yet known), a value at or below nodata + 1 ends the filled part of the list. The first k with
// julianDay <= days[k] or days[k] <= 0, or the last filled one, at most n; 1 for n below 2.
int FindSampleDay(const float* days, int fixPointCount, int julianDay, float nodata);

// The state of one cell and layer. The leaf-fall start and counter belong to the cell, the others
// to the layer; sampleDays is null when the table has no per-cell lists.
struct phenologycell {
  float temperature = 0;    // daily mean of the day, degrees Celsius
  float movingAverage = 0;  // mean of the last seven daily means
  float* forcingSum = nullptr;
  float* startDay = nullptr;  // negative: the season has not started
  float* chillingSum = nullptr;
  float* forcingThreshold = nullptr;
  float* leafFallStart = nullptr;  // Julian day, 0 = not yet
  float* leafFallCount = nullptr;  // days in a row below the xylem-stop temperature
  float* sampleDays = nullptr;
};

// Before any cell of the day: DynamicPhenology_2 and _4 records leave the forcing model of the
// first season on their first day of dormancy.
void SwitchForcingModel(landuserecord& record, int julianDay);

// The day's update of a cell by the record's method: the first-season forcing model for
// DynamicPhenology_1 and while the record's forcingSwitch is set, else DynamicPhenology_2, _3 or
// _4; nothing for the other methods.
void UpdatePhenologyCell(const landuserecord& record, int julianDay, phenologycell& cell,
                         float nodata);

// The single models, as UpdatePhenologyCell chooses them.
void FirstSeasonForcing(const landuserecord& record, int julianDay, phenologycell& cell,
                        float nodata);
void ChillingPhenology(const landuserecord& record, int julianDay, phenologycell& cell);
void SampleDayPhenology(const landuserecord& record, int julianDay, phenologycell& cell,
                        float nodata);
void ColdDayPhenology(const landuserecord& record, int julianDay, phenologycell& cell,
                      float nodata);

}  // namespace quellix
