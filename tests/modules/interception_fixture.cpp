/*
 * Writes control sections as text and builds the interception and snow modules from such text. A
 * test fills the section's fields, joins the resulting text with that of other sections and passes
 * it to a builder. Both builders get their arguments from the shared grids with the same end date
 * and select their section by its name.
 */
#include "tests/modules/interception_fixture.h"

#include <sstream>

#include "framework/build_object.h"

namespace quellix::testing {

std::string InterceptionSection::Text() const {
  std::ostringstream s;
  s << "[interception_model]\n" << flowControl << " flow control\n" << interval << " interval\n";
  // With flow control 0 the section ends after the interval, so no method, file or storage lines
  // follow.
  if (flowControl == 0) return s.str();
  // The leading space keeps the statistics code on the line of its .sta name, while the write code
  // takes a line of its own.
  const std::string stat = " " + std::to_string(statisticsCode) + "\n";
  const std::string code = std::to_string(writeCode) + " write code\n";
  // A given name is used as it stands, without the folder; an empty one becomes, for example,
  // out/thr.grd.
  auto file = [&](const std::string& given, const char* name) {
    return given.empty() ? folder + "/" + name : given;
  };
  s << method << " method\n"
    << file(throughfallFile, "thr.grd") << "\n" << code << folder << "/thr.sta" << stat
    << file(evaporationFile, "ei.grd") << "\n" << code << folder << "/ei.sta" << stat
    << file(storageFile, "si.grd") << "\n" << code << folder << "/si.sta" << stat
    << storageDepth << " SIdicke\n"
    << readFlag << " read flag\n";
  return s.str();
}

std::vector<landuserecord> LanduseWithCapacities(const std::vector<float>& capacities) {
  // One record more than capacities, since record 0 holds the count: {0.4, -1, 0} gives four
  // records, record 0 with landuseCode 3 and record 2 with IntercepCap -1. A land-use code thus
  // indexes its own record.
  std::vector<landuserecord> table(capacities.size() + 1);
  table[0].landuseCode = static_cast<int>(capacities.size());
  for (std::size_t k = 0; k < capacities.size(); ++k) {
    table[k + 1].landuseCode = static_cast<int>(k) + 1;
    table[k + 1].IntercepCap = capacities[k];
  }
  return table;
}

// The end date of the interception and snow tests.
constexpr StepDate kEnd{24, 31, 12, 2031};

std::unique_ptr<interzeptionsmodellklasse> BuildInterception(EvapotranspirationGrids& g,
                                                             const std::string& control,
                                                             std::vector<landuserecord>* landuse,
                                                             int& code) {
  return BuildWithCode<interzeptionsmodellklasse>(code, g.Arguments(control, kEnd, landuse),
                                                  "interception_model");
}

std::string SnowSectionText(const std::string& folder, int interval) {
  std::ostringstream s;
  auto file = [&](const char* name) { return folder + "/" + name; };
  s << "[snow_model]\n1 flow control\n" << interval << " interval\n1 method\n"
    << "1 transzone\n1 T0R\n0 T0\n0.1 CWH\n0.5 CRFR\n3 C0\n2 C1\n0.5 C2\n0.01 z0\n"
    << "1 RMFMIN\n3 RMFMAX\n0.45\n0.9\n";
  // Each name gives a grid file, its write code 0 and a statistics file with code 0 on the same
  // line.
  for (const char* name : {"rain", "snow", "days", "age"}) {
    s << file(name) << ".grd\n0\n" << file(name) << ".sta 0\n";
  }
  s << file("albedo.sta") << " 0\n"
    << file("outflow.grd") << "\n0\n" << file("outflow.sta") << " 0\n"
    << file("melt.grd") << "\n0\n" << file("melt.sta") << " 0\n"
    << file("solid.grd") << "\n0\n" << file("liquid.grd") << "\n0\n"
    << file("storage.sta") << " 0\n" << file("total.grd") << "\n0\n0 read flag\n";
  return s.str();
}

std::unique_ptr<schneemodellklasse> BuildSnow(EvapotranspirationGrids& g,
                                              const std::string& control,
                                              FixtureCatchment& catchment, int& code) {
  ModuleArguments a = g.Arguments(control, kEnd);
  // Must come before the build, which takes the module's arguments from a.
  catchment.LayOut(a);
  return BuildWithCode<schneemodellklasse>(code, a, "snow_model");
}

}  // namespace quellix::testing
