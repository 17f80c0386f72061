// Route step of one description: the TG's own runoff and the water of every channel, translated
// and retained per sub-channel, summed at the TG's outlet, then the abstractions and the chain of
// reservoirs. The result stays in the module's flow arrays at the TG's flow index, per
// sub-interval and as the step mean, where descriptions routed later in the step find it.
#include <cmath>

#include "framework/tracer_record.h"
#include "routing/channel_routing.h"
#include "routing/discharge_units.h"
#include "routing/routingclass.h"

namespace quellix {

namespace {

bool IsInternAbstraction(int mode) {
  return mode == kAbstractIntern || mode == kAbstractInternRule;
}

}  // namespace

void routingclass::RouteStep(int year, int month, int day, int hour) {
  const int D = subintervals;
  const int tg = SubbasinIndex(tgcode);
  float*** S = subintervalflow;

  for (int s = 1; s <= D; ++s) {
    ownflow[0][s] = weight[0] * S[0][s][tg];
    for (int t = 1; t <= tracercount; ++t) ownflow[t][s] = S[t][s][tg];
  }
  for (int i = 1; i <= channelcount(); ++i) RouteChannel(i);

  // The routed outflow of the description, per sub-interval and as the mean of the step.
  for (int t = 0; t <= tracercount; ++t) ownflow[t][0] = 0;
  for (int s = 1; s <= D; ++s) {
    for (int t = 0; t <= tracercount; ++t) S[t][s][tg] = ownflow[t][s];
    ownflow[0][0] += ownflow[0][s];
  }
  if (ownflow[0][0] > 0) {
    for (int t = 1; t <= tracercount; ++t) {
      for (int s = 1; s <= D; ++s) ownflow[t][0] += ownflow[0][s] / ownflow[0][0] * ownflow[t][s];
    }
  }
  routedflow[0][tg] = ownflow[0][0] / static_cast<float>(D);
  for (int t = 1; t <= tracercount; ++t) routedflow[t][tg] = ownflow[t][0];

  TakeAbstractions(year, month, day, hour);
  PassReservoirs(year, month, day, hour);
}

void routingclass::RouteChannel(int i) {
  const int x = FlowIndex(i);
  const bool sumtrib = i > olcount && i <= olcount + sumtribcount;
  const double sumWeight = sumtrib ? MeanOfSumTributaries(i, x) : 0.0;
  if (IsInflowChannel(i) && inflowmode[i - olcount - sumtribcount] == kInflowIntern) {
    ConvertInternInflow(i, x);
  }
  GatherChannelInflow(i, x);
  for (int k = static_cast<int>(wqtabs[i].subchannels); k >= 1; --k) {
    TranslateSubchannel(i, x, k);
    RetainSubchannel(i, x, k);
  }
  AddChannelOutflow(i, sumtrib, sumWeight);
}

// A SUMTRIB channel carries the area-weighted mean of its subbasins, the factor of a TG code
// divided out; returns the summed weight W of its codes.
double routingclass::MeanOfSumTributaries(int i, int x) {
  const int D = subintervals;
  float*** S = subintervalflow;
  double sumWeight = 0;
  const std::vector<int>& joined = sumtribcodes[i];
  const int codes = static_cast<int>(joined.size()) + 1;
  for (int c = 0; c < codes; ++c) {
    const int y = SubbasinIndex(c + 1 < codes ? joined[c] : channelcode[i]);
    sumWeight += static_cast<double>(Share(y)) / Factor(y);
  }
  for (int s = 1; s <= D; ++s) {
    double water = 0;
    for (int c = 0; c < codes; ++c) {
      const int y = SubbasinIndex(c + 1 < codes ? joined[c] : channelcode[i]);
      water += static_cast<double>(Share(y)) / Factor(y) * S[0][s][y];
    }
    for (int t = 1; t <= tracercount; ++t) {
      double load = 0;
      for (int c = 0; c < codes; ++c) {
        const int y = SubbasinIndex(c + 1 < codes ? joined[c] : channelcode[i]);
        load += static_cast<double>(Share(y)) / Factor(y) * S[0][s][y] * S[t][s][y];
      }
      S[t][s][x] = water != 0 ? static_cast<float>(load / water) : 0.0f;
    }
    S[0][s][x] = sumWeight > 0 ? static_cast<float>(water / sumWeight) : 0.0f;
  }
  return sumWeight;
}

// An intern inflow holds the discharge (m3/s) its abstraction handed over.
void routingclass::ConvertInternInflow(int i, int x) {
  float*** S = subintervalflow;
  for (int s = 1; s <= subintervals; ++s) {
    S[0][s][x] = static_cast<float>(ConvertM3sToMm(S[0][s][x], channelarea[i], timestep));
  }
  for (int t = 0; t <= tracercount; ++t) routedflow[t][x] = S[t][1][x];
}

// Channel inflow into chanflow; an observation (0 or more) at a gauged subbasin replaces the
// water, taken as the table holds it.
void routingclass::GatherChannelInflow(int i, int x) {
  const int D = subintervals;
  float*** S = subintervalflow;
  std::vector<std::vector<float>>& C = chanflow;
  for (int t = 0; t <= tracercount; ++t) {
    for (int s = 1; s <= D; ++s) C[t][s] = S[t][s][x];
  }
  if (!IsInflowChannel(i) && useobserved == 1 && observedwindow != nullptr &&
      observedcolumn != nullptr && observedcolumn[x] > 0) {
    const float observation = observedwindow[10][observedcolumn[x]];
    if (observation >= 0) {
      for (int s = 1; s <= D; ++s) C[0][s] = observation;
    }
  }
}

// Translation: the inflow in chanflow written into sub-channel k's block of the buffer at its
// delay, and the block shifted by one step.
void routingclass::TranslateSubchannel(int i, int x, int k) {
  const int D = subintervals;
  std::vector<std::vector<float>>& C = chanflow;
  wqtab& tab = wqtabs[i];
  const int stride = BlockStride(i);
  float* water = translationbuffer[0][x];
  const int blockStart = (k - 1) * stride;
  // The delay belongs to the largest flow entering this sub-channel in the step.
  const int delay = tab.delta[TableIndex(i, MaxOverSubintervals(C[0].data()))];
  const int writePosition = D + delay + blockStart + 1;
  const int fillPosition = tab.fillpos[k];
  // The tracers first: water added onto water still to come mixes with it by amount.
  for (int t = 1; t <= tracercount; ++t) {
    float* tracer = translationbuffer[t][x];
    WriteTracerInflow(tracer, water, fillPosition, writePosition, C[0].data(), C[t].data(), D);
    ShiftBlock(tracer, blockStart, stride, D, DecayFactor(t, delay));
  }
  const int lastFilled = WriteInflow(water, fillPosition, writePosition, C[0].data(), D);
  ShiftBlock(water, blockStart, stride, D);
  tab.fillpos[k] = lastFilled - D;
}

// Retention: what sub-channel k's block releases passes its main-channel and flood-plain stores;
// their outflow, in chanflow, is the inflow of the next sub-channel.
void routingclass::RetainSubchannel(int i, int x, int k) {
  const int D = subintervals;
  std::vector<std::vector<float>>& C = chanflow;
  wqtab& tab = wqtabs[i];
  const float* water = translationbuffer[0][x];
  const int blockStart = (k - 1) * BlockStride(i);
  const float floodShare = tab.floodshare[TableIndex(i, LargestRelease(water, blockStart, D))];
  double floodOutflow = 0;
  double outflow = 0;
  for (int s = 1; s <= D; ++s) {
    const RetentionOutflows out = RetentionOutflow(water[blockStart + s], tab.Qaus[k][s],
                                                   floodShare, tab.qvzuq[k], kmain[i], kflood[i]);
    C[0][s] = out.total();
    tab.Qaus[k][s] = C[0][s];
    floodOutflow += out.flood;
    outflow += C[0][s];
  }
  // Tracer values pass the storages unchanged: the outflow carries what was released.
  for (int t = 1; t <= tracercount; ++t) {
    for (int s = 1; s <= D; ++s) C[t][s] = translationbuffer[t][x][blockStart + s];
  }
  // The flood plain's share of what left, not of what entered: the next step splits this
  // outflow between the two stores by it (the formula of the route step keeps floodShare).
  tab.qvzuq[k] = FloodShareOfOutflow(floodOutflow, outflow);
}

// The channel's outflow in mm over the description's area (with its factor), added to the TG's
// own flow.
void routingclass::AddChannelOutflow(int i, bool sumtrib, double sumWeight) {
  const std::vector<std::vector<float>>& C = chanflow;
  const int x = FlowIndex(i);
  const int tg = SubbasinIndex(tgcode);
  double scale = 0;
  if (IsInflowChannel(i)) {
    scale = static_cast<double>(channelarea[i]) / tgarea * tgfactor;
  } else if (sumtrib) {
    scale = Share(tg) > 0 ? tgfactor / static_cast<double>(Share(tg)) * sumWeight : 0.0;
  } else {
    scale = static_cast<double>(weight[i]) / Factor(x);
  }
  for (int s = 1; s <= subintervals; ++s) {
    const float q = static_cast<float>(C[0][s] * scale);
    for (int t = 1; t <= tracercount; ++t) {
      ownflow[t][s] =
          static_cast<float>(MixConcentration(ownflow[t][s], C[t][s], ownflow[0][s], q));
    }
    ownflow[0][s] += q;
  }
}

float routingclass::DecayFactor(int t, int delay) const {
  if (tracerTable == nullptr || t >= static_cast<int>(tracerTable->size())) return 1.0f;
  const tracerrecord& tracer = (*tracerTable)[static_cast<std::size_t>(t)];
  // Only a radioactive tracer decays on its way (half-life in days).
  const double halfLife = tracer.half_time;
  if (tracer.radioactive == 0 || !(halfLife > 0)) return 1.0f;
  const double days = delay * timestep / subintervals / 60 / 24;
  return static_cast<float>(std::exp(-days / (halfLife * 1.442695041111)));
}

void routingclass::TakeAbstractions(int year, int month, int day, int hour) {
  stepabstraction = 0;
  if (alcount == 0) return;
  const int tg = SubbasinIndex(tgcode);
  const double area = static_cast<double>(tgarea) / tgfactor;  // the discharges carry no factor
  // With reservoirs the water is taken from the last one: its content after the previous step.
  available = spcount > 0 ? static_cast<float>(ConvertM3sToMm(
                                reservoir[spcount].content[0] / timestep / 60, area, timestep))
                          : routedflow[0][tg];
  for (int a = 1; a <= alcount; ++a) {
    AL_class& element = abstraction[a];
    const float taken = element.ComputeAbstraction(routedflow, stepabstraction, available, year,
                                                   month, day, hour);
    transfer[0] = static_cast<float>(ConvertMmToM3s(taken, area, timestep));
    for (int t = 1; t <= tracercount; ++t) {
      transfer[t] = spcount > 0 ? static_cast<float>(reservoir[spcount].content[t])
                                : routedflow[t][tg];
    }
    if (month > 0) element.AppendOutputRow(year, month, day, hour, transfer.data());
    if (spcount == 0) {
      routedflow[0][tg] -= taken;
      for (int s = 1; s <= subintervals; ++s) subintervalflow[0][s][tg] -= taken;
    }
    // An intern abstraction hands its discharge (m3/s) to the inflow of the same number, which
    // converts it when its description is routed: later in this step, or in the next one.
    if (IsInternAbstraction(element.mode) && element.targetIndex() > 0) {
      const int receiver = subbasincount + abstractionnumber[a];
      for (int s = 1; s <= subintervals; ++s) {
        subintervalflow[0][s][receiver] = transfer[0];
        for (int t = 1; t <= tracercount; ++t) subintervalflow[t][s][receiver] = routedflow[t][tg];
      }
      routedflow[0][receiver] = transfer[0];
    }
  }
}

void routingclass::PassReservoirs(int year, int month, int day, int hour) {
  const int tg = SubbasinIndex(tgcode);
  const double area = static_cast<double>(tgarea) / tgfactor;
  for (int p = 1; p <= spcount; ++p) {
    SP_class& store = reservoir[p];
    transfer[0] = static_cast<float>(ConvertMmToM3s(routedflow[0][tg], area, timestep));
    // The abstractions of the step leave the last reservoir, in real steps only.
    const double abstractionVolume =
        p == spcount && month >= 1
            ? timestep * 60 * ConvertMmToM3s(stepabstraction, area, timestep)
            : 0.0;
    store.ComputeBalance(timestep, 0.0, abstractionVolume, routedflow, transfer.data(), year,
                         month, day, hour);
    routedflow[0][tg] = static_cast<float>(ConvertM3sToMm(store.outflow, area, timestep));
    for (int t = 1; t <= tracercount; ++t) routedflow[t][tg] = static_cast<float>(store.content[t]);
    // The reservoir releases the same flow in every sub-interval.
    for (int t = 0; t <= tracercount; ++t) {
      for (int s = 1; s <= subintervals; ++s) subintervalflow[t][s][tg] = routedflow[t][tg];
    }
    if (month >= 1) store.AppendOutputRow(year, month, day, hour);
  }
}

}  // namespace quellix
