#include "meteo/meteointerpol.h"

#include <ostream>

namespace quellix {

meteointerpol::meteointerpol(const MeteoArguments& arguments, const std::string& name)
    : modelobject(*arguments.console, arguments.controlFileName) {
  objectName_ = name;
  console() << "the meteorological input " << name << " cannot be built yet\n";
  throw 11;
}

meteointerpol::meteointerpol(std::ostream& console, const std::string& name)
    : modelobject(console, "") {
  objectName_ = name;
}

void meteointerpol::GetDate(int& hour, int& day, int& month, int& year) const {
  hour = currentDate.hour;
  day = currentDate.day;
  month = currentDate.month;
  year = currentDate.year;
}

void meteointerpol::Interpolate(int, int, int, int) {}

void meteointerpol::WriteResultGrid() {}

void meteointerpol::NextStep() {}

int meteointerpol::IsFinished() const { return 1; }

int meteointerpol::SetEndToCurrentDate() { return SetEndDate(currentDate.year, currentDate.month, currentDate.day, currentDate.hour); }

void meteointerpol::FlushStatistics() {}

void meteointerpol::FreeMemory() { modelobject::FreeMemory(); }

}  // namespace quellix
