// One routing description: the routing of a TG subbasin with the channels (OL, SUMTRIB and one
// per inflow) that bring water to its outlet, its inflows (ZL), abstractions (AL) and reservoirs
// (SP). Descriptions are chained through the routing module's flow arrays, indexed by a flow
// index: 1..n for the subbasins (the zoneindex of their code) and n + z for inflow ZL z.
//
// Units: flows in mm per step over the area they belong to, discharges in m3/s, areas in km2,
// the time step in minutes.
#pragma once

#include <array>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "routing/AL_class.h"
#include "routing/SP_class.h"
#include "routing/channel_table.h"
#include "routing/tablefileclass.h"

namespace quellix {

struct tracerrecord;

// The ten values of a channel entry, in the order of the entry.
enum ChannelValue {
  kStorageMain,   // storage constant of the main channel, h
  kStorageFlood,  // storage constant of the flood plain, h
  kWidthMain,     // m
  kWidthFlood,    // m
  kDepthMain,     // bankfull depth, m
  kManningMain,   // m^(1/3)/s
  kManningFlood,
  kSlope,          // 1/1 (the table keeps its square root)
  kLength,         // m
  kArea,           // km2
  kChannelValues,
};
using channelvalues = std::array<float, kChannelValues>;

// Inflow modes of a ZL element.
enum InflowMode { kInflowConstant = 1, kInflowIntern = 3, kInflowExtern = 4 };

// Per-subbasin record of an optional river-flow table (never attached in this system).
struct riverflowrecord {
  double flow_mm[10] = {};  // per tracer, mm per step
  double flowm3s = 0;
  double speed = 0;         // m/s
  double channelarea = 0;   // km2
  double withdrawal = 0;    // m3/s
  int description = 0;      // position of the description in the module
  int channel = 0;
};

class routingclass : public modelobject {
 public:
  // Failures leave their code in code (any other exception as 103).
  routingclass(int& code, std::ostream& console, const std::string& controlFileName, int unused,
               float timestep, int subbasincount, int olcount, int sumtribcount, int ampcount,
               int zlcount, int alcount, int spcount, int tgcode, double tgarea, double tgfactor,
               float** areashare, zoneindex* zoneIndex, int tracercount,
               std::vector<tracerrecord>* tracerTable, GridTable* gridTable,
               std::vector<zonerecord>* zoneRecords, std::vector<rowextent>* rowExtents,
               int largestCode, int ncols, int nrows, float xll, float yll, float cellsize,
               float nodata, int lakemodel, int readgrids);

  // Optional per-subbasin arrays (none is ever given in this system).
  void SetZoneRecords(std::vector<zonerecord>* records) { subbasinRecords = records; }
  void SetRiverflowTable(std::vector<riverflowrecord>* table, int position);
  void UpdateRiverflowTable();

  // Largest storage-element count of the channels, or m when that is larger.
  int MaxStorageElements(int m) const;
  // Row of channel i's table for the flow x (mm per step).
  int TableIndex(int i, float x) const;
  // Largest of values[1..D]; values[1] when D <= 1.
  float MaxOverSubintervals(const float* values) const;
  double GetStepTotal() const { return stepabstraction; }
  double MultiplyValues(double a, double b) const { return a * b; }
  // Volume-weighted mean of two concentrations; 0 when both volumes are 0.
  double MixConcentration(double ca, double cb, double wa, double wb) const;
  // a b / (b - c); 0 when b = c.
  double ComputeScaledRatio(double a, double b, double c) const;

  // Inflows (ZL): registration, and the external values of the step into routedflow.
  void AddInflow(int i, int z, int mode, const std::string& fileName, long startRow, int column,
                 float constant, int startYear, int startMonth, int startDay, int startHour);
  void ReadInflows(float** routedflow, int year, int month, int day, int hour);

  // Channels: registration with the water-level/discharge table, and the table files.
  void BuildWqTable(int i, int sourceCode, const std::vector<int>& furtherCodes,
                    const channelvalues& values, float qmin, float qmax, float intervals,
                    int subintervals, int useobserved);
  void WriteWqTables() const;
  void ManningIteration(float* Q, float* width, float* depth, float* radius, float* velocity,
                        float manning, float sqrtSlope, int maxIterations, float tolerance) const;

  // Abstractions (AL) and reservoirs (SP): registration of one element of the description text
  // (the text is consumed up to the element), the rule tables, and the output flush.
  void SetAblaufModus(TextReader& controlFile, int position, std::string& text, int subintervals,
                      int year, int month, int day, int hour);
  void SetSpeicherParams(TextReader& controlFile, int position, std::string& text,
                         int subintervals);
  void ReadReservoirRules(TextReader& controlFile);
  void ReadAbstractionRules(TextReader& controlFile);
  void FlushOutputs();
  // The output rows of every abstraction and reservoir: where they stand as a step begins, and
  // back there when the step fails (step_outputs.h).
  void MarkOutputs(int slot);
  void RollBackOutputs(int slot);
  AL_class& abstractionAt(int a) { return abstraction[a]; }
  SP_class& reservoirAt(int p) { return reservoir[p]; }

  // Channel weights, the TG's entries of areashare and the check of the TG area.
  void ComputeAreaWeights();
  // Keeps the module's flow arrays, writes the start value of every inflow and creates and fills
  // the translation buffers. A description that registered no element takes the module's
  // sub-interval count here.
  void AllocateFlowArrays(float** routedflow, float*** subintervalflow, float*** translationbuffer,
                          float** observedwindow, int* observedcolumn, int moduleSubintervals);
  // Initial state of every sub-channel: full with the start flow up to its delay.
  void InitChannelStorage();
  // Routes one step of the description into the module's flow arrays; month 0 marks a warm-up
  // step (no output rows, no abstraction volume handed to the reservoirs).
  void RouteStep(int year, int month, int day, int hour);
  void SetTracerArrays(float** routedTracers, float** inflowTracers);

  // The state of the description in the routing section of the storage content file: the
  // translation buffer of every channel flow index, the last outflow, flood-plain share and fill
  // mark of every sub-channel, the content of every reservoir. ReadState reads what WriteState
  // wrote into descriptions of the same layout (71 with the name and position on a fault).
  void WriteState(std::FILE* file) const;
  void ReadState(TextReader& file, const std::string& name);

  // Releases what the description allocated (without the base release).
  void FreeMemory() override;

  // Set-up results, read by the routing module and the tests.
  int channelcount() const { return olcount + sumtribcount + zlcount; }
  // Flow index of channel i: the subbasin index of its source, or n + ZL number.
  int FlowIndex(int i) const;
  // Length of one sub-channel block of channel i's translation buffer.
  int BlockStride(int i) const;
  bool IsInflowChannel(int i) const { return i > olcount + sumtribcount; }
  int tgCode() const { return tgcode; }
  float tgArea() const { return tgarea; }
  float tgFactor() const { return tgfactor; }
  int subintervalCount() const { return subintervals; }
  const wqtab& table(int i) const { return wqtabs[i]; }
  float channelWeight(int i) const { return weight[i]; }
  float storageFactorMain(int i) const { return kmain[i]; }
  float storageFactorFlood(int i) const { return kflood[i]; }
  float channelArea(int i) const { return channelarea[i]; }
  int inflowNumber(int j) const { return inflownumber[j]; }
  int inflowMode(int j) const { return inflowmode[j]; }
  float inflowValue(int j) const { return inflowvalue[0][j]; }
  const tablefileclass& inflowTable(int j) const { return *inflowtable[j]; }
  int inflowCount() const { return zlcount; }
  int abstractionCount() const { return alcount; }
  int reservoirCount() const { return spcount; }
  const std::vector<float>& ownFlow() const { return ownflow[0]; }

 private:
  // Subbasin index of a code; 0 for a code without a subbasin.
  int SubbasinIndex(int code) const;
  // Looks up the lake grids and hands them to every reservoir; 33 for a missing one.
  void HandLakeGrids();
  // ownflow and chanflow (per tracer, D + 1 values) when they do not exist yet.
  void CreateWorkArrays();
  // Table rows and the channel's sub-channels, delays and buffer size; 17 for a table that is
  // not defined (qmin, qmax, N, D) or a channel too slow to count.
  void BuildTableRows(int i, float qminValue, float qmaxValue, float intervalCount);
  void WriteWqTable(int i) const;
  // The route step in parts: one channel into ownflow, the abstractions, the reservoir chain.
  void RouteChannel(int i);
  // RouteChannel's phases for channel i at flow index x, in this order: the mean of a SUMTRIB
  // channel's subbasins, the intern inflow in mm, the inflow, then per sub-channel k from the
  // last to the first the translation and the retention, then the outflow into the TG's own flow.
  double MeanOfSumTributaries(int i, int x);
  void ConvertInternInflow(int i, int x);
  void GatherChannelInflow(int i, int x);
  void TranslateSubchannel(int i, int x, int k);
  void RetainSubchannel(int i, int x, int k);
  void AddChannelOutflow(int i, bool sumtrib, double sumWeight);
  void TakeAbstractions(int year, int month, int day, int hour);
  void PassReservoirs(int year, int month, int day, int hour);
  // Decay factor of tracer t over a delay of the given sub-intervals; 1 for a tracer that is not
  // radioactive.
  float DecayFactor(int t, int delay) const;
  // The TG's area share and factor: areashare rows 0 and 1.
  float& Share(int index) const { return areashare[0][index]; }
  float& Factor(int index) const { return areashare[1][index]; }

  int tgcode = 0;
  float tgarea = 0;    // km2
  float tgfactor = 0;
  int subbasincount = 0;
  int olcount = 0;
  int sumtribcount = 0;
  int zlcount = 0;
  int alcount = 0;
  int spcount = 0;
  int ampcount = 0;
  float timestep = 0;    // minutes
  int subintervals = 0;  // D
  int tracercount = 0;
  int lakemodel = 0;
  int readgrids = 0;
  int useobserved = 0;
  double stepabstraction = 0;  // mm
  float available = 0;         // mm
  std::vector<tracerrecord>* tracerTable = nullptr;

  // Per channel 0..channelcount (weight with ampcount more elements).
  std::vector<int> channelcode;                 // [0] = tgcode
  std::vector<std::vector<int>> sumtribcodes;   // codes joined by "&" to a SUMTRIB channel
  std::vector<float> weight;                    // [0] the TG's own runoff
  std::vector<float> kmain;                     // factor exp(-1/k) after registration
  std::vector<float> kflood;
  std::vector<float> widthmain;
  std::vector<float> widthflood;
  std::vector<float> manningmain;
  std::vector<float> manningflood;
  std::vector<float> depthmain;
  std::vector<float> sqrtslope;
  std::vector<float> channellength;
  std::vector<float> channelarea;  // km2
  std::vector<float> lnstep;
  std::vector<float> qmin;  // l/s/km2
  std::vector<float> qmax;
  std::vector<float> intervals;
  std::vector<wqtab> wqtabs;

  // Inflows 1..zlcount.
  std::vector<std::unique_ptr<tablefileclass>> inflowtable;
  std::vector<int> inflownumber;
  std::vector<int> inflowmode;
  std::vector<int> inflowcolumn;  // the entry's column c (it counts the four date fields)
  std::vector<std::vector<float>> inflowvalue;  // [tracer][inflow], m3/s for tracer 0

  // Abstractions 1..alcount and reservoirs 1..spcount.
  std::vector<AL_class> abstraction;
  std::vector<int> abstractionnumber;
  std::vector<SP_class> reservoir;
  std::vector<int> reservoirnumber;
  std::vector<float> transfer;  // per tracer
  std::vector<double> scratch;  // per tracer

  // Per tracer, D + 1 values ([0] sum, 1..D sub-intervals).
  std::vector<std::vector<float>> ownflow;
  std::vector<std::vector<float>> chanflow;

  // The module's arrays, kept by pointer.
  float** areashare = nullptr;  // [0] area share ([0][0] total area, km2), [1] factor
  float** routedflow = nullptr;          // [tracer][flow index]
  float*** subintervalflow = nullptr;    // [tracer][sub-interval][flow index]
  float*** translationbuffer = nullptr;  // [tracer][flow index] -> positions 1..D + elements
  float** observedwindow = nullptr;      // rows 0..20, row 10 the current step
  int* observedcolumn = nullptr;         // per subbasin index, 0 = none
  float** routedTracerArray = nullptr;
  float** inflowTracerArray = nullptr;
  std::vector<zonerecord>* subbasinRecords = nullptr;
  std::vector<riverflowrecord>* riverflowTable = nullptr;

  bool released = false;

  // Translation buffers of the channels, [channel][tracer]; the module's table points into them.
  std::vector<std::vector<std::vector<float>>> buffers;
};

}  // namespace quellix
