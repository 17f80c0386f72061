// The warning at the end of a run on a gauge whose observed discharge looks like m3/s, read
// back from the console text.
#pragma once

#include <cstdio>
#include <string>

#include "framework/text_format.h"

namespace quellix::testing {

struct GaugeWarning {
  enum Kind { kNone, kApart, kNearerM3s };
  Kind kind = kNone;  // kApart: more than a factor of 5 from the routed mm per step
  double observed = -1;  // mean observed value as read, mm per step
  double observedM3s = -1;
  double routed = -1;  // mean routed discharge, mm per step
  double routedM3s = -1;
};

inline GaugeWarning FindGaugeWarning(const std::string& output, int subbasin, int column) {
  GaugeWarning warning;
  const std::string start = Printf(
      "warning: the mean observed discharge of subbasin %d (column %d of ", subbasin, column);
  const std::size_t at = output.find(start);
  if (at == std::string::npos) return warning;
  const char* text = output.c_str() + output.find("), ", at);
  int used = -1;
  if (std::sscanf(text, "), %lf mm per step (%lf m3/s), %n", &warning.observed,
                  &warning.observedM3s, &used) != 2 ||
      used < 0) {
    return warning;
  }
  text += used;
  int end = -1;
  if (std::sscanf(text,
                  "and its mean routed discharge, %lf mm per step (%lf m3/s), differ by more "
                  "than a factor of 5 over the%n",
                  &warning.routed, &warning.routedM3s, &end) == 2 &&
      end >= 0) {
    warning.kind = GaugeWarning::kApart;
  } else if (std::sscanf(text,
                         "lies nearer to its mean routed discharge in m3/s, %lf, than in mm per "
                         "step, %lf, over the%n",
                         &warning.routedM3s, &warning.routed, &end) == 2 &&
             end >= 0) {
    warning.kind = GaugeWarning::kNearerM3s;
  }
  return warning;
}

}  // namespace quellix::testing
