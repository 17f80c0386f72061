// Two routing descriptions whose state the storage content file holds: every kind of block of
// the routing section, for the tests and the fuzz target of the storage content file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "framework/text/text_reader.h"
#include "routing/routingclass.h"
#include "tests/routing/routing_fixture.h"

namespace quellix::testing {

// The extern inflow's table, "inflow.txt" in the working directory.
inline constexpr const char* kStoredInflowTable =
    "YYYY MM DD HH Q\n1996 1 1 0 3.0\n1996 1 1 1 4.0\n";

inline const channelvalues kChannel = Channel(2, 4, 2, 20, 1, 25, 15, 0.002f, 2500, 10);
inline constexpr int kD = 2;

// The state the route step keeps in a description's tables, written by the test in place of a
// routed step (the tables are the description's own, handed out read-only).
inline wqtab& State(const routingclass& description, int i) {
  return const_cast<wqtab&>(description.table(i));
}

// TG 50 (subbasin codes 10..60) with an OL channel from 10, a SUMTRIB channel from 20 with "& 30 & 40",
// a constant inflow (ZL 1) and an extern inflow (ZL 2), two reservoirs; and TG 60 without any
// element.
struct Descriptions {
  RoutingFixture fixture{{0.1f, 0.1f, 0.1f, 0.1f, 0.3f, 0.3f}, 100};
  std::unique_ptr<routingclass> tg50;
  std::unique_ptr<routingclass> tg60;

  Descriptions() {
    tg50 = fixture.Build(ElementCounts{1, 1, 2, 2, 0, 2}, 50, 30, 1);
    tg50->BuildWqTable(1, 10, {}, kChannel, 1, 200, 6, kD, 0);
    tg50->BuildWqTable(2, 20, {30, 40}, kChannel, 1, 200, 6, kD, 0);
    tg50->AddInflow(3, 1, kInflowConstant, "", 0, 0, 1.5f, 1996, 1, 1, 0);
    tg50->BuildWqTable(3, 1, {}, kChannel, 1, 200, 6, kD, 0);
    tg50->AddInflow(4, 2, kInflowExtern, "inflow.txt", 1, 5, 0, 1996, 1, 1, 0);
    tg50->BuildWqTable(4, 2, {}, Channel(1, 1, 1, 500, 0.5f, 30, 2, 0.001f, 4000, 10), 1,
                       1000, 20, kD, 0);
    TextReader none("");
    for (int p = 1; p <= 2; ++p) {
      std::string text = Printf("SP%d (file = res%d.txt V0 = %d C0 = 0)", p, p, 1000 * p);
      tg50->SetSpeicherParams(none, 4 + p, text, kD);
    }
    tg60 = fixture.Build(ElementCounts{}, 60, 30, 1);
    fixture.MakeFlowArrays(2, kD);
    for (int x = 1; x <= 6; ++x) fixture.routed[static_cast<std::size_t>(x)] = 0.1f * x + 1.0f / 7;
    fixture.Allocate(*tg50, kD);
    fixture.Allocate(*tg60, kD);
    tg50->InitChannelStorage();
    tg60->InitChannelStorage();
  }

  std::vector<routingclass*> List() { return {tg50.get(), tg60.get()}; }

  // A state no warm-up leaves: a different value in every position. The extern inflow (channel
  // 4) brings water below 0, as a withdrawal given as an inflow does: its buffer and outflows
  // lie below 0, and the flood plain's share of an outflow whose sub-intervals differ in sign
  // lies above 1.
  void Vary() {
    float v = 1.0f / 3;
    for (int i = 1; i <= tg50->channelcount(); ++i) {
      const float sign = i == 4 ? -1.0f : 1.0f;
      float* buffer = fixture.bufferTable[static_cast<std::size_t>(tg50->FlowIndex(i))];
      for (int m = 1; m <= kD + tg50->table(i).elements; ++m) buffer[m] = sign * (v += 0.0137f);
      wqtab& tab = State(*tg50, i);
      const int n = static_cast<int>(tab.subchannels);
      for (int k = 1; k <= n; ++k) {
        for (int s = 1; s <= kD; ++s) tab.Qaus[k][s] = sign * (v += 0.0213f);
        tab.qvzuq[k] = i == 4 ? 1 + v / 100 : v / 100;
        // A mark a route step leaves: the block's start plus D plus a delay of 0 up to the
        // largest.
        const int stride = tg50->BlockStride(i);
        tab.fillpos[k] = (k - 1) * stride + kD + (k + i) % (stride - kD + 1);
      }
    }
    tg50->reservoirAt(1).content[0] = 12345.678901234567;
    tg50->reservoirAt(2).content[0] = 2.0 / 3;
  }
};

}  // namespace quellix::testing
