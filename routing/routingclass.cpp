/*
 * Builds one routing description, settles its areas and flow buffers, and takes it down again. The
 * constructor sizes the arrays and creates the elements by count; once the channels and inflows
 * are registered, ComputeAreaWeights turns area shares into channel weights, AllocateFlowArrays
 * ties the description to the module's flow arrays, and InitChannelStorage fills the sub-channels
 * from the start flows found there. These three depend on that order. Channels share one
 * numbering: 0 is the TG itself, then OL, SUMTRIB and ZL. Set-up failures surface as thrown ints,
 * which the constructor turns into a code.
 */
#include "routing/routingclass.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <ostream>
#include <stdexcept>

#include "routing/discharge_units.h"

namespace quellix {

namespace {

// Zeroed array of count elements; a failure prints "routing: memory allocation error <number> "
// and throws 1.
template <typename T>
void AllocateNumbered(std::ostream& console, std::vector<T>& array, long long count, int number) {
  // The negative count is caught before the cast to size_t, which would turn it into a huge
  // number. The new vector is complete before it is assigned, so a failed allocation leaves the
  // old content of array in place.
  try {
    if (count < 0) throw std::length_error("negative count");
    array = std::vector<T>(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    console << "routing: memory allocation error " << number << " \n";
    throw 1;
  } catch (const std::length_error&) {
    console << "routing: memory allocation error " << number << " \n";
    throw 1;
  }
}

}  // namespace

// An exception thrown in the body does not reach the caller: it ends in code, and the object then
// exists but may be only partly set up. The caller therefore has to test code for 0 before using
// the description. Only a failure of the base constructor, which runs outside the try block,
// propagates.
routingclass::routingclass(int& code, std::ostream& console, const std::string& controlFileName,
                           int /*unused*/, float timestep, int subbasincount, int olcount,
                           int sumtribcount, int ampcount, int zlcount, int alcount, int spcount,
                           int tgcode, double tgarea, double tgfactor, float** areashare,
                           zoneindex* zoneIndex, int tracercount,
                           std::vector<tracerrecord>* tracerTable, GridTable* gridTable,
                           std::vector<zonerecord>* zoneRecords,
                           std::vector<rowextent>* rowExtents, int largestCode, int ncols,
                           int nrows, float xll, float yll, float cellsize, float nodata,
                           int lakemodel, int readgrids)
    : modelobject(console, controlFileName) {
  code = 0;
  objectName_ = "routingmodel";
  try {
    this->timestep = timestep;
    this->subbasincount = subbasincount;
    this->olcount = olcount;
    this->sumtribcount = sumtribcount;
    this->ampcount = ampcount;
    this->zlcount = zlcount;
    this->alcount = alcount;
    this->spcount = spcount;
    this->tgcode = tgcode;
    this->tgarea = static_cast<float>(tgarea);
    this->tgfactor = static_cast<float>(tgfactor);
    this->areashare = areashare;
    this->zoneIndex = zoneIndex;
    this->tracercount = tracercount;
    this->tracerTable = tracerTable;
    SetGridTable(gridTable);
    this->zoneRecords = zoneRecords;
    this->rowExtents = rowExtents;
    zoneCount = subbasincount;
    largestZoneCode = largestCode;
    SetGeometry(ncols, nrows, xll, yll, cellsize, nodata);
    this->lakemodel = lakemodel;
    this->readgrids = readgrids;

    // Row 0 is the water itself and rows 1..tracercount are the tracers, hence the extra one. The
    // sum is made in long long so that it cannot overflow int.
    const long long tracerRows = static_cast<long long>(tracercount) + 1;
    scratch = Allocate<double>(static_cast<std::size_t>(std::max(tracerRows, 1LL)), 1);
    transfer = Allocate<float>(static_cast<std::size_t>(std::max(tracerRows, 1LL)), 1);

    // With 3 OL, 1 SUMTRIB and 2 ZL this gives 7 elements: 0 for the TG, 1..3 for OL, 4 for
    // SUMTRIB and 5..6 for ZL. Code that walks the channels relies on this order.
    const long long channels = static_cast<long long>(olcount) + sumtribcount + zlcount + 1;
    // The last argument identifies the array in the error message; channelcode and sumtribcodes
    // share number 2.
    AllocateNumbered(console, channelcode, channels, 2);
    AllocateNumbered(console, sumtribcodes, channels, 2);
    AllocateNumbered(console, weight, channels + ampcount, 3);
    AllocateNumbered(console, kmain, channels, 0);
    AllocateNumbered(console, kflood, channels, 1);
    AllocateNumbered(console, widthmain, channels, 4);
    AllocateNumbered(console, widthflood, channels, 5);
    AllocateNumbered(console, manningmain, channels, 6);
    AllocateNumbered(console, manningflood, channels, 7);
    AllocateNumbered(console, depthmain, channels, 8);
    AllocateNumbered(console, sqrtslope, channels, 9);
    AllocateNumbered(console, channellength, channels, 10);
    AllocateNumbered(console, channelarea, channels, 11);
    AllocateNumbered(console, lnstep, channels, 12);
    AllocateNumbered(console, qmin, channels, 13);
    AllocateNumbered(console, qmax, channels, 14);
    AllocateNumbered(console, intervals, channels, 15);
    AllocateNumbered(console, wqtabs, channels, 16);

    channelcode[0] = tgcode;
    // A provisional value: ComputeAreaWeights replaces it with the normalised weight.
    weight[0] = Share(SubbasinIndex(tgcode));

    // Inflows count from 1, so element 0 is a placeholder in each of these arrays.
    if (zlcount > 0) {
      inflowtable.resize(static_cast<std::size_t>(zlcount) + 1);
      for (auto& table : inflowtable) table = std::make_unique<tablefileclass>(console);
      inflownumber.assign(static_cast<std::size_t>(zlcount) + 1, 0);
      inflowmode.assign(static_cast<std::size_t>(zlcount) + 1, 0);
      inflowcolumn.assign(static_cast<std::size_t>(zlcount) + 1, 0);
      inflowvalue.assign(static_cast<std::size_t>(tracerRows),
                         std::vector<float>(static_cast<std::size_t>(zlcount) + 1, 0.0f));
    }
    if (alcount > 0) {
      abstractionnumber.assign(static_cast<std::size_t>(alcount) + 1, 0);
      abstraction.resize(static_cast<std::size_t>(alcount) + 1);
      // The area handed over here is still the one from the control file. ComputeAreaWeights
      // passes the settled area on with SetArea.
      for (int a = 1; a <= alcount; ++a) {
        abstraction[a].Initialize(console, tracerTable, tracercount, tgcode, this->tgarea,
                                  this->tgfactor, timestep);
      }
    }
    if (spcount > 0) {
      reservoirnumber.assign(static_cast<std::size_t>(spcount) + 1, 0);
      reservoir.resize(static_cast<std::size_t>(spcount) + 1);
      for (int p = 1; p <= spcount; ++p) {
        reservoir[p].Initialize(console, tracerTable, tracercount, tgcode, gridTable, zoneIndex,
                                zoneRecords, rowExtents, subbasincount, largestCode, ncols, nrows,
                                xll, yll, cellsize, nodata, lakemodel);
      }
      if (lakemodel != 0) HandLakeGrids();
    }
  } catch (int thrown) {
    // Ints are the error codes of the set-up steps, such as 1 from AllocateNumbered, and are
    // passed on unchanged.
    code = thrown;
  } catch (...) {
    code = 103;
  }
}

int routingclass::SubbasinIndex(int code) const {
  if (zoneIndex == nullptr || code < 0 || code >= static_cast<int>(zoneIndex->size())) return 0;
  return (*zoneIndex)[static_cast<std::size_t>(code)];
}

int routingclass::FlowIndex(int i) const {
  // The channel number minus the OL and SUMTRIB counts is the inflow's position j, and
  // inflownumber[j] is its ZL number. With 20 subbasins, 3 OL and 1 SUMTRIB, channel 6 is j = 2;
  // if that is ZL 5, the flow index is 25.
  if (IsInflowChannel(i)) return subbasincount + inflownumber[i - olcount - sumtribcount];
  return SubbasinIndex(channelcode[i]);
}

int routingclass::BlockStride(int i) const { return subintervals + wqtabs[i].largestdelay; }

void routingclass::CreateWorkArrays() {
  const std::size_t rows = static_cast<std::size_t>(tracercount) + 1;
  const std::size_t length = static_cast<std::size_t>(std::max(subintervals, 0)) + 1;
  // Existing arrays are kept with their content and length, so D has to be final before the first
  // call.
  if (ownflow.empty()) ownflow.assign(rows, std::vector<float>(length, 0.0f));
  if (chanflow.empty()) chanflow.assign(rows, std::vector<float>(length, 0.0f));
}

// Shares of the upstream subbasins must be settled first, because they are read from the same
// table this method writes to. With shares 0.1 for the TG and 0.3 for one OL and a factor of 1,
// the sum is 0.4, the weights become 0.25 and 0.75, and the TG's entry becomes 0.4. Run it once
// per description: a second call would start from the summed share and add the upstream ones
// again.
void routingclass::ComputeAreaWeights() {
  // Written as a negation so that NaN is refused as well.
  if (!(tgfactor > 0)) {
    console() << "routing description of TG " << tgcode << ": the area factor " << tgfactor
              << " is not greater than 0\n";
    throw 41;
  }
  const int tg = SubbasinIndex(tgcode);
  double sum = 0;
  weight[0] = Share(tg);
  sum += weight[0];
  for (int i = 1; i <= olcount; ++i) {
    const int x = SubbasinIndex(channelcode[i]);
    // A channel fed by the TG itself adds no area, since that share is already counted in
    // weight[0].
    weight[i] = x == tg ? 0.0f : Share(x);
    sum += weight[i];
  }
  // A SUMTRIB channel stands for several subbasins, its own code and the joined ones, so its
  // weight is the sum of their shares.
  for (int i = olcount + 1; i <= olcount + sumtribcount; ++i) {
    float share = Share(SubbasinIndex(channelcode[i]));
    for (int joined : sumtribcodes[i]) share += Share(SubbasinIndex(joined));
    weight[i] = share;
    sum += share;
  }
  // After this the weights add up to tgfactor, not to 1. Inflow channels drain no area of the zone
  // grid and stay out of both the sum and the scaling.
  for (int i = 0; i <= olcount + sumtribcount; ++i) {
    weight[i] = sum > 0 ? static_cast<float>(weight[i] / sum * tgfactor) : 0.0f;
  }
  // A later description that draws from this TG sees the summed share and the factor.
  Share(tg) = static_cast<float>(sum);
  Factor(tg) = tgfactor;

  // Entry 0 is the total area in km2, which makes the share just stored comparable with the
  // control file. A total of 100 and a share of 0.4 give 40 km2; a given area of 40.5 differs by
  // more than 0.001 and is replaced by 40. Without a total the given area stands.
  const float total = Share(0);
  if (total > 0) {
    const double zoneGridArea = static_cast<double>(total) * Share(tg);
    if (tgarea < zoneGridArea - 0.001 || tgarea > zoneGridArea + 0.001) {
      console() << "Basin " << tgcode << ": area in contr.file: " << tgarea << " <-> zone-grid "
                << zoneGridArea << " (adjusted to the latter)\n";
      tgarea = Share(tg) * total;
    }
  }
  if (!(tgarea > 0)) {
    console() << "routing description of TG " << tgcode << ": the area " << tgarea
              << " km^2 is not greater than 0\n";
    throw 41;
  }
  // Thresholds and caps given in m3/s are converted with the settled area.
  for (int a = 1; a <= alcount; ++a) abstraction[a].SetArea(tgarea, tgfactor);
}

// The module's arrays are kept by pointer, not copied, so they must stay in place as long as the
// description uses them. Channel tables must exist by now, because their element counts set the
// buffer lengths.
void routingclass::AllocateFlowArrays(float** routedflow, float*** subintervalflow,
                                      float*** translationbuffer, float** observedwindow,
                                      int* observedcolumn, int moduleSubintervals) {
  this->routedflow = routedflow;
  this->subintervalflow = subintervalflow;
  this->translationbuffer = translationbuffer;
  this->observedwindow = observedwindow;
  this->observedcolumn = observedcolumn;
  // A description without channels, abstractions and reservoirs still passes its own runoff.
  if (subintervals == 0) subintervals = moduleSubintervals;
  // Comes after D is settled, since the length of the work arrays depends on it.
  CreateWorkArrays();

  // Has to precede the buffer loop, which reads these entries as the start flow of the inflow
  // channels. Only row 0, the water, is written.
  for (int j = 1; j <= zlcount; ++j) {
    const int channel = olcount + sumtribcount + j;
    routedflow[0][subbasincount + inflownumber[j]] = static_cast<float>(
        ConvertM3sToMm(inflowvalue[0][j], channelarea[channel], timestep));
  }

  const std::size_t tracerRows = static_cast<std::size_t>(tracercount) + 1;
  // The description owns the buffers, while the module's table receives raw pointers into them.
  // Resizing or reassigning a buffer later would leave those pointers dangling.
  buffers.assign(static_cast<std::size_t>(channelcount()) + 1, {});
  for (int i = 1; i <= channelcount(); ++i) {
    const int x = FlowIndex(i);
    // Position 0 is unused: D = 4 with 30 elements gives 35 floats, of which 1..34 are filled.
    const std::size_t length =
        static_cast<std::size_t>(subintervals) + static_cast<std::size_t>(wqtabs[i].elements) + 1;
    try {
      buffers[i].assign(tracerRows, std::vector<float>(length, 0.0f));
    } catch (const std::bad_alloc&) {
      console() << "error allocating memory for flow-arrays\n";
      throw 1;
    }
    // A gauge with an observation (0 or more) fills the channel it feeds; a missing one does not.
    bool observed = false;
    // The observation replaces the start flow of the water only; tracer rows start from routedflow
    // in either case.
    float observation = 0;
    if (!IsInflowChannel(i) && useobserved == 1 && observedwindow != nullptr &&
        observedcolumn != nullptr && observedcolumn[x] > 0) {
      observation = observedwindow[10][observedcolumn[x]];
      observed = observation >= 0;
    }
    for (std::size_t t = 0; t < tracerRows; ++t) {
      const float start = (t == 0 && observed) ? observation : routedflow[t][x];
      std::fill(buffers[i][t].begin() + 1, buffers[i][t].end(), start);
      translationbuffer[t][x] = buffers[i][t].data();
    }
  }
}

// Needs the start flows in routedflow and the final D, so it follows AllocateFlowArrays. The delay
// is taken from the table row of the start flow.
void routingclass::InitChannelStorage() {
  for (int i = 1; i <= channelcount(); ++i) {
    wqtab& tab = wqtabs[i];
    const float start = routedflow[0][FlowIndex(i)];
    const int row = TableIndex(i, start);
    const int stride = BlockStride(i);
    const int n = static_cast<int>(tab.subchannels);
    for (int k = 1; k <= n; ++k) {
      for (int s = 1; s <= subintervals; ++s) tab.Qaus[k][s] = start;
      tab.qvzuq[k] = 0;
      // Sub-channel blocks lie one behind the other, BlockStride positions each. With D = 4, a
      // largest delay of 6 and a delay of 3 for the start flow, the stride is 10 and the marks are
      // 7, 17, 27. A delay up to the largest one keeps the mark inside its own block.
      tab.fillpos[k] = subintervals + tab.delta[row] + (k - 1) * stride;
    }
  }
}

int routingclass::MaxStorageElements(int m) const {
  int largest = m;
  for (int i = 1; i <= channelcount(); ++i) largest = std::max(largest, wqtabs[i].elements);
  return largest;
}

// Element 0, which holds the sum in the work arrays, is skipped. Element 1 is read even when D is
// 0, so values needs at least two elements.
float routingclass::MaxOverSubintervals(const float* values) const {
  float largest = values[1];
  for (int s = 2; s <= subintervals; ++s) largest = std::max(largest, values[s]);
  return largest;
}

// Volumes count by magnitude, so a negative one still weighs in: concentrations 2 and 4 with
// volumes -3 and 1 give (6 + 4) / 4 = 2.5.
double routingclass::MixConcentration(double ca, double cb, double wa, double wb) const {
  const double volume = std::fabs(wa) + std::fabs(wb);
  if (volume == 0) return 0;
  return (std::fabs(wa) * ca + std::fabs(wb) * cb) / volume;
}

double routingclass::ComputeScaledRatio(double a, double b, double c) const {
  if (b == c) return 0;
  return a * b / (b - c);
}

void routingclass::SetTracerArrays(float** routedTracers, float** inflowTracers) {
  routedTracerArray = routedTracers;
  inflowTracerArray = inflowTracers;
}

// Call it after the channels are registered, since it copies their areas. A null table detaches,
// which also turns UpdateRiverflowTable into a no-op.
void routingclass::SetRiverflowTable(std::vector<riverflowrecord>* table, int position) {
  riverflowTable = table;
  if (table == nullptr) return;
  for (int i = 1; i <= olcount + sumtribcount; ++i) {
    // A copy, so that adding the channel's own code does not change the registered list of joined
    // codes.
    std::vector<int> sources = sumtribcodes[i];
    sources.push_back(channelcode[i]);
    for (int code : sources) {
      riverflowrecord& record = (*table)[static_cast<std::size_t>(SubbasinIndex(code))];
      record.channel = i;
      record.description = position;
      record.channelarea = channelarea[i];
    }
  }
  UpdateRiverflowTable();
}

void routingclass::UpdateRiverflowTable() {
  if (riverflowTable == nullptr || routedflow == nullptr) return;
  // A record has room for ten flows, the water and nine tracers; further tracers are left out.
  const int tracers = std::min(tracercount, 9);
  for (int i = 1; i <= olcount + sumtribcount; ++i) {
    std::vector<int> sources = sumtribcodes[i];
    sources.push_back(channelcode[i]);
    for (int code : sources) {
      const int x = SubbasinIndex(code);
      riverflowrecord& record = (*riverflowTable)[static_cast<std::size_t>(x)];
      record.withdrawal = 0;
      for (int t = 0; t <= tracers; ++t) record.flow_mm[t] = routedflow[t][x];
      // Subbasins joined in one SUMTRIB channel are converted with that channel's area, and their
      // speed comes from its table, but each uses its own flow.
      record.flowm3s = ConvertMmToM3s(routedflow[0][x], channelarea[i], timestep);
      record.speed = wqtabs[i].v[TableIndex(i, routedflow[0][x])];
    }
  }
}

// The released flag makes a repeated call harmless. Channel codes and inflow numbers are cleared
// only after the channel loop, because FlowIndex and the progress text still read them.
void routingclass::FreeMemory() {
  if (released) return;
  released = true;
  std::ostream& out = console();
  out << " free memory TG " << tgcode << "\n";
  for (int i = 1; i <= channelcount(); ++i) {
    if (IsInflowChannel(i)) {
      out << ",(only ZL's) ";
    } else {
      out << ", OL " << i << " (Subb. " << channelcode[i];
      for (int joined : sumtribcodes[i]) out << ", " << joined;
      out << ")";
    }
    // The module's pointers into the buffers are reset before the buffers go, so the module's
    // arrays must still exist here. Both tests cover a description released before its buffers
    // were made.
    if (translationbuffer != nullptr && i < static_cast<int>(buffers.size())) {
      const int x = FlowIndex(i);
      for (int t = 0; t <= tracercount; ++t) translationbuffer[t][x] = nullptr;
    }
    wqtabs[i] = wqtab();
  }
  buffers.clear();
  ownflow.clear();
  chanflow.clear();
  if (zlcount > 0) {
    out << "\n --> ZLs...";
    for (int j = 1; j <= zlcount; ++j) out << " " << inflownumber[j] << ",";
    inflowtable.clear();
    inflownumber.clear();
    inflowmode.clear();
    inflowcolumn.clear();
    inflowvalue.clear();
  }
  if (alcount > 0) {
    out << "\n --> ALs...";
    for (int a = 1; a <= alcount; ++a) {
      // The flush has to come before the clear below, which destroys the abstractions.
      abstraction[a].FlushOutput(1);
      out << " " << abstractionnumber[a] << ",";
    }
    abstraction.clear();
    abstractionnumber.clear();
  }
  if (spcount > 0) {
    out << "\n --> SPs...";
    for (int p = 1; p <= spcount; ++p) {
      reservoir[p].FlushOutput(1);
      out << " " << p << " " << "\n";
    }
    reservoir.clear();
    reservoirnumber.clear();
  }
  out << " Rest...";
  channelcode.clear();
  sumtribcodes.clear();
  for (auto* array : {&weight, &kmain, &kflood, &widthmain, &widthflood, &manningmain,
                      &manningflood, &depthmain, &sqrtslope, &channellength, &channelarea, &lnstep,
                      &qmin, &qmax, &intervals}) {
    array->clear();
  }
  wqtabs.clear();
  transfer.clear();
  scratch.clear();
  // With the counts at 0, channelcount() is 0 as well, so later loops over channels or elements do
  // not touch the emptied arrays.
  olcount = sumtribcount = zlcount = alcount = spcount = 0;
  out << " ok\n";
}

}  // namespace quellix
