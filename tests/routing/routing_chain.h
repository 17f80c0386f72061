// Routing descriptions driven as the routing module drives them: flow arrays for the subbasins and
// inflows, the binding of intern abstractions to their inflows, the channel storage, warm-up
// steps and real steps with the test's runoff.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/statistics/shared_types.h"
#include "routing/routingclass.h"
#include "tests/routing/routing_fixture.h"

namespace quellix::testing {

class RoutingChain {
 public:
  RoutingChain(RoutingFixture& fixture, int subintervals) : fixture(fixture), D(subintervals) {}

  // Descriptions in routing order, their elements registered.
  routingclass& Add(std::unique_ptr<routingclass> description) {
    descriptions.push_back(std::move(description));
    return *descriptions.back();
  }
  routingclass& operator[](std::size_t k) { return *descriptions[k]; }

  // Area weights of every description, flow arrays with the start runoff (subbasins 1..n, mm per
  // step), intern abstractions bound to the inflows of their number, channel storage, and the
  // warm-up repetitions with the date 0.
  void Start(const std::vector<float>& startRunoff, int warmups) {
    int inflows = 0;
    for (auto& d : descriptions) {
      d->ComputeAreaWeights();
      for (int j = 1; j <= d->inflowCount(); ++j) inflows = std::max(inflows, d->inflowNumber(j));
    }
    entries = fixture.subbasins + inflows;
    fixture.MakeFlowArrays(inflows, D);
    SetRunoff(startRunoff);
    for (auto& d : descriptions) fixture.Allocate(*d, D);
    FillSubintervals();
    Bind();
    for (auto& d : descriptions) d->InitChannelStorage();
    for (int w = 0; w < warmups; ++w) {
      const std::vector<float> kept = fixture.routed;
      FillSubintervals();
      for (auto& d : descriptions) d->RouteStep(0, 0, 0, 0);
      // The subbasins start again from their runoff; inflows keep what the routing left.
      std::copy(kept.begin() + 1, kept.begin() + 1 + fixture.subbasins, fixture.routed.begin() + 1);
    }
  }

  // One step: runoff (subbasins 1..n, mm per step), extern inflows, sub-interval input, routing.
  void Step(const std::vector<float>& runoff, const StepDate& date) {
    SetRunoff(runoff);
    for (auto& d : descriptions) {
      d->ReadInflows(fixture.routedRows, date.year, date.month, date.day, date.hour);
    }
    FillSubintervals();
    Route(date);
  }
  // Only the routing of every description, on the sub-interval flows as they stand.
  void Route(const StepDate& date) {
    for (auto& d : descriptions) d->RouteStep(date.year, date.month, date.day, date.hour);
  }

  float Routed(int index) const { return fixture.routed[static_cast<std::size_t>(index)]; }

  RoutingFixture& fixture;
  const int D;
  int entries = 0;
  std::vector<std::unique_ptr<routingclass>> descriptions;

 private:
  void SetRunoff(const std::vector<float>& runoff) {
    for (int x = 1; x <= fixture.subbasins; ++x) fixture.routed[x] = runoff[x - 1];
  }
  void FillSubintervals() {
    for (int s = 1; s <= D; ++s) {
      for (int e = 1; e <= entries; ++e) fixture.subinterval[s][e] = fixture.routed[e];
    }
  }
  // Every intern inflow z takes the intern abstraction z of another description.
  void Bind() {
    for (auto& receiver : descriptions) {
      for (int j = 1; j <= receiver->inflowCount(); ++j) {
        if (receiver->inflowMode(j) != kInflowIntern) continue;
        for (auto& giver : descriptions) {
          if (giver.get() == receiver.get()) continue;
          for (int a = 1; a <= giver->abstractionCount(); ++a) {
            AL_class& element = giver->abstractionAt(a);
            const bool intern =
                element.mode == kAbstractIntern || element.mode == kAbstractInternRule;
            if (intern && element.abstractionnumber == receiver->inflowNumber(j)) {
              element.SetTransferTarget(fixture.index[receiver->tgCode()], receiver->tgArea(),
                                        receiver->tgFactor());
            }
          }
        }
      }
    }
  }
};

}  // namespace quellix::testing
