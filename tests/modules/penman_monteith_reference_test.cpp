// The Penman-Monteith step against the FAO-56 reference evapotranspiration of its worked
// examples 17 (daily, Bangkok, April), 18 (daily, Brussels, 6 July) and 19 (hourly, N'Diaye,
// 1 October, 14 to 15 h). The module is reduced to the reference crop: one layer, full cover,
// night and day surface resistance 70 s/m, roughness giving ra = 208 / u2, the example's Rn - G
// as net radiation, its vapour pressure deficit and air pressure.
#include <gtest/gtest.h>

#include <cmath>

#include "modules/energy/penman_monteith.h"
#include "tests/modules/evapotranspiration_fixture.h"

namespace quellix::testing {
namespace {

struct FaoExample {
  const char* name;
  int interval;          // minutes
  int hour, day, month;  // end of the step
  float latitude, longitude, referenceMeridian;
  double temperature;   // degC
  double es, ea;        // kPa, as the example gives them
  double netRadiation;  // Rn - G, MJ/m2 per step
  double wind;          // u2, m/s
  double pressure;      // kPa
  double published;     // ETo, mm per step
};

TEST(PenmanMonteithReference, Fao56WorkedExamples) {
  const FaoExample examples[] = {
      {"example 17", 1440, 24, 15, 4, 13.73f, 100.5f, 105, 30.2, 4.42, 2.85, 14.33 - 0.14, 2.0,
       101.3, 5.72},
      {"example 18", 1440, 24, 6, 7, 50.8f, 4.35f, 15, 16.9, 1.997, 1.409, 13.28, 2.078, 100.1,
       3.88},
      {"example 19", 60, 15, 1, 10, 16.2f, -16.25f, 0, 38, 6.625, 3.445, 1.749 - 0.175, 3.3, 101.2,
       0.63},
  };
  for (const FaoExample& x : examples) {
    SCOPED_TRACE(x.name);
    EvapotranspirationGrids g(1, 1);
    g.latitude = x.latitude;
    g.longitude = x.longitude;
    g.referenceMeridian = x.referenceMeridian;
    const float t = static_cast<float>(x.temperature);
    g.Add("temperature", t);
    g.Add("temperature_night", t);
    g.Add("net_radiation", static_cast<float>(x.netRadiation / 0.0036));  // Wh/m2
    g.Add("vapor_pressure", static_cast<float>(SatVapPress(t) - 10 * (x.es - x.ea)));
    g.Add("air_pressure", static_cast<float>(10 * x.pressure));
    g.Add("wind_speed", static_cast<float>(x.wind));
    g.Add("albedo", 0.23f);
    g.Add("SurfaceEvaporationResistance", 100);
    g.Add("landuse1", 1);
    const double leafArea = 1 / (0.0004 * 70);
    g.Add("leaf_area_index1", static_cast<float>(leafArea));
    g.Add("root_depth1", 1);
    g.Add("vegetation_coverage_degree1", 1);
    g.Add("SurfaceCanopyResistance1", static_cast<float>(70 * (1 - std::pow(0.6, leafArea))));
    g.Add("SurfaceIntercepResistance1", 0);
    const double ra = 208 / x.wind;
    g.Add("RoughnessLength1",
          static_cast<float>(20 * std::exp(-std::sqrt(ra * (1 + 0.54 * x.wind) / 4.72))));
    EvapotranspirationSection s;
    s.interval = x.interval;
    int code = 0;
    auto module = g.Build(SectionText(s), code);
    ASSERT_EQ(code, 0) << g.out.str();
    module->StepPotentialET(x.hour, x.day, x.month, 2001);
    const float eto = g.Grid("pot_transpiration1")[1][1];
    EXPECT_NEAR(eto, x.published, 0.015 * x.published) << eto;
    module->FreeMemory();
  }
}

}  // namespace
}  // namespace quellix::testing
