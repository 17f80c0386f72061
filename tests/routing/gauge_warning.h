// The line at the end of a run on a gauge whose observed mean lies nearer to the routed mean in
// m3/s, or far from the routed mean, read back from the console text.
#pragma once

#include <cstdio>
#include <string>

#include "framework/text/text_format.h"

namespace quellix::testing {

struct GaugeWarning {
  enum Kind {
    kNone,         // no line on the gauge
    kUnread,       // a line of another text
    kApart,        // is the file in m3/s? more than a factor of 5 from the routed mm
    kNearerM3s,    // is the file in m3/s? nearer to the routed m3/s
    kUnitOrModel,  // nearer to the routed m3/s, the units near each other: both readings
    kFarOff,       // more than a factor of 5 from the routed mm, not explained by m3/s
  };
  Kind kind = kNone;
  double observed = -1;  // mean observed value as read, mm per step
  double observedM3s = -1;
  double routed = -1;  // mean routed discharge, mm per step
  double routedM3s = -1;
  int steps = -1;
  double unitFactor = -1;  // kUnitOrModel: between the routed m3/s and mm
  double modelFactor = -1;  // kUnitOrModel: the routed over the observed mean
};

inline GaugeWarning FindGaugeWarning(const std::string& output, int subbasin, int column) {
  GaugeWarning warning;
  const std::string start = Printf(
      "warning: the mean observed discharge of subbasin %d (column %d of ", subbasin, column);
  const std::size_t at = output.find(start);
  if (at == std::string::npos) return warning;
  warning.kind = GaugeWarning::kUnread;
  const std::string line = output.substr(at, output.find('\n', at) - at);
  const char* text = line.c_str() + line.find("), ");
  int used = -1;
  if (std::sscanf(text, "), %lf mm per step (%lf m3/s), %n", &warning.observed,
                  &warning.observedM3s, &used) != 2 ||
      used < 0) {
    return warning;
  }
  text += used;
  int end = -1;
  const bool apart =
      std::sscanf(text,
                  "and its mean routed discharge, %lf mm per step (%lf m3/s), differ by more "
                  "than a factor of 5 over the %d steps compared%n",
                  &warning.routed, &warning.routedM3s, &warning.steps, &end) == 3 &&
      end >= 0;
  const bool nearer =
      !apart && std::sscanf(text,
                            "lies nearer to its mean routed discharge in m3/s, %lf, than in mm "
                            "per step, %lf, over the %d steps compared%n",
                            &warning.routedM3s, &warning.routed, &warning.steps, &end) == 3 &&
      end >= 0;
  if (!apart && !nearer) return warning;
  const std::string rest = text + end;
  const std::string asRead =
      "it is read as mm per step over the area the subbasin drains, whatever the unit switch";
  if (rest == ": is the observed file in m3/s? It is read as mm per step over the area the "
              "subbasin drains, whatever the unit switch") {
    warning.kind = apart ? GaugeWarning::kApart : GaugeWarning::kNearerM3s;
  } else if (apart && rest == ": the model is far off at this gauge, or the observed file is "
                              "not in mm per step (" + asRead + ")") {
    warning.kind = GaugeWarning::kFarOff;
  } else if (nearer) {
    int tail = -1;
    if (std::sscanf(rest.c_str(),
                    ", but here the two units differ by a factor of only %lf: either the observed "
                    "file is in m3/s, or it is in mm per step and the model routes %lf times the "
                    "observed discharge; %n",
                    &warning.unitFactor, &warning.modelFactor, &tail) == 2 &&
        tail >= 0 && rest.substr(static_cast<std::size_t>(tail)) == asRead) {
      warning.kind = GaugeWarning::kUnitOrModel;
    }
  }
  return warning;
}

}  // namespace quellix::testing
