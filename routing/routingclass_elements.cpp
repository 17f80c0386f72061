// Abstractions (AL) and reservoirs (SP) of a description: registration, rule tables, flushing.
#include <cstdio>
#include <new>
#include <ostream>

#include "framework/grids/grid_names.h"
#include "routing/element_text.h"
#include "routing/routingclass.h"

namespace quellix {

namespace {

// Text behind the first keyword and the element number: the number, and the element's own text
// (up to the next element keyword) starting right behind the keyword.
int ElementNumber(std::string& text, std::string_view keyword, std::string& own) {
  // Without the keyword the caller's text becomes empty and the number 0. With it, text is cut in
  // place, so a later search in the same string starts behind this keyword.
  const std::size_t at = text.find(keyword);
  text = at == std::string::npos ? std::string() : text.substr(at + keyword.size());
  std::string_view rest = text;
  int number = 0;
  if (!ReadIntOf(rest, number)) number = 0;
  own = std::string(ElementScope(text, text.size() - rest.size()));
  return number;
}

}  // namespace

void routingclass::SetAblaufModus(TextReader& /*controlFile*/, int position, std::string& text,
                                  int subintervals, int year, int month, int day, int hour) {
  // Positions run through the whole description: channels first, then abstractions, then
  // reservoirs. With olcount 2, sumtribcount 0 and zlcount 1, position 4 is abstraction slot 1.
  const int slot = position - olcount - sumtribcount - zlcount;
  if (slot < 1 || slot > alcount) {
    console() << "routing description of TG " << tgcode << ": AL element " << position
              << " beyond the " << alcount << " abstractions\n";
    throw 103;
  }
  std::string own;
  const int m = ElementNumber(text, "AL", own);
  abstractionnumber[slot] = m;
  this->subintervals = subintervals;
  // BuildWqTable creates the work arrays with channel 1. A description without channels has no
  // such call, so they are created here, after subintervals is set.
  if (olcount == 0 && sumtribcount == 0 && zlcount == 0) {
    try {
      CreateWorkArrays();
    } catch (const std::bad_alloc&) {
      console() << "memory allocation error in SetAblaufModus()\n";
      throw 1;
    }
  }
  abstraction[slot].ParseElement(m, own, year, month, day, hour);
}

// Takes over the sub-interval count only if the description has no channels; otherwise the stored
// value stays, unlike in SetAblaufModus.
void routingclass::SetSpeicherParams(TextReader& /*controlFile*/, int position, std::string& text,
                                     int subintervals) {
  std::string own;
  const int n = ElementNumber(text, "SP", own);
  if (olcount == 0 && sumtribcount == 0 && zlcount == 0) {
    this->subintervals = subintervals;
    try {
      CreateWorkArrays();
    } catch (const std::bad_alloc&) {
      console() << "memory allocation error in SetSpeicherParams()\n";
      throw 1;
    }
  }
  // Reservoirs stand behind the abstractions: with 3 channels and 1 abstraction, position 5 is
  // reservoir slot 1.
  const int slot = position - olcount - sumtribcount - zlcount - alcount;
  if (slot < 1 || slot > spcount) {
    console() << "routing description of TG " << tgcode << ": SP element " << position
              << " beyond the " << spcount << " reservoirs\n";
    throw 103;
  }
  reservoirnumber[slot] = n;
  SP_class& r = reservoir[slot];
  r.ParseElement(n, own);
  r.InitLake();
  r.CreateOutputFile();
  // With grids read, the lake volume is updated from the reservoir's own state; otherwise the
  // ponding is set from the stored volume content[0].
  if (readgrids != 0) {
    r.UpdateLakeVolume();
  } else {
    r.SetPondingFromLevel(r.content[0]);
  }
}

// The tables come from one stream in slot order, so the control file must hold them in the order
// of the reservoirs.
void routingclass::ReadReservoirRules(TextReader& controlFile) {
  for (int p = 1; p <= spcount; ++p) {
    reservoir[p].ReadRuleTable(controlFile);
    reservoir[p].SetInitialOutflow(timestep);
  }
}

// Reads on in the same way: one table after the other, by abstraction slot.
void routingclass::ReadAbstractionRules(TextReader& controlFile) {
  for (int a = 1; a <= alcount; ++a) abstraction[a].ReadRuleTable(controlFile);
}

void routingclass::FlushOutputs() {
  for (int a = 1; a <= alcount; ++a) abstraction[a].FlushOutput(1);
  for (int p = 1; p <= spcount; ++p) reservoir[p].FlushOutput(1);
}

void routingclass::MarkOutputs(int slot) {
  for (int a = 1; a <= alcount; ++a) abstraction[a].MarkStep(slot);
  for (int p = 1; p <= spcount; ++p) reservoir[p].MarkStep(slot);
}

void routingclass::RollBackOutputs(int slot) {
  for (int a = 1; a <= alcount; ++a) abstraction[a].RollBackStep(slot);
  for (int p = 1; p <= spcount; ++p) reservoir[p].RollBackStep(slot);
}

// Collects the grid pointers once by name and hands the same set to each reservoir. Grids looked
// up with RequireGrid are mandatory; those looked up with FindGrid may be absent, which shows as
// index 0.
void routingclass::HandLakeGrids() {
  GridTable& table = *Grids();
  LakeGrids lake;
  lake.lakeCodes = table[RequireGrid("lake_codes")].grid_data;
  int ponding = FindGrid("ponding_storage");
  if (ponding == 0) ponding = RequireGrid("ponding_storage_top");
  lake.ponding = table[ponding].grid_data;
  lake.maxPonding = table[RequireGrid("max_ponding_storage")].grid_data;
  lake.zoneGrid = table[RequireGrid("zonegrid_soilmodel")].grid_data;
  lake.elevation = table[RequireGrid(grid_names::kElevationModel)].grid_data;
  lake.evaporation = table[RequireGrid("real_transpiration1")].grid_data;
  const int downward = FindGrid("q_down");
  // Without this grid the field keeps its initial value from LakeGrids; the same holds for
  // baseflow below.
  if (downward != 0) lake.downwardFlux = table[downward].layer_stack;
  const int baseflow = FindGrid("baseflow");
  if (baseflow != 0) lake.baseflow = table[baseflow].grid_data;
  lake.waterInput =
      table[RequireOneOf3Grids("throughfall0", "snowcover_outflow", "precipitation")].grid_data;
  // Tracers count from 1, so entry 0 stays null and the list is one longer than tracercount.
  lake.tracers.assign(static_cast<std::size_t>(tracercount) + 1, nullptr);
  for (int k = 1; k <= tracercount; ++k) {
    char name[64];
    // For k = 2 the name is concstor_tracer_2_unsatzon_model.
    std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", k, "unsatzon_model");
    lake.tracers[k] = table[RequireGrid(name)].layer_stack;
  }
  for (int p = 1; p <= spcount; ++p) reservoir[p].SetLakeGrids(lake);
}

}  // namespace quellix
