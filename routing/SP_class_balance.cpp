// Reservoirs: the water balance of one step.
#include <cmath>

#include "routing/SP_class.h"

namespace quellix {

void SP_class::ComputeBalance(double dt, double irrigation, double abstractionVolume,
                              float** routedflow, const float* transfer, int year, int month,
                              int day, int hour) {
  for (BalanceValue& t : terms_) t = BalanceValue{};
  lakeArea_ = 0;
  const double seconds = 60 * dt;
  terms_[kIrrig].m3 = irrigation;
  terms_[kAbstr].m3 = abstractionVolume;
  terms_[kQin].m3 = transfer[0] * seconds;
  terms_[kQin].m3s = terms_[kQin].m3 / seconds;

  if (lakeFlag_ != 0) {
    ComputeLakeTerms(dt);
    VolumeFromPonding(pondingContent_);
    SetPondingFromLevel(pondingContent_[0]);
    lakeArea_ = PondedArea();
    previousContent_ = content;
    content = pondingContent_;
  }

  content[0] -= terms_[kIrrig].m3 + terms_[kAbstr].m3;
  if (content[0] < 0) content[0] = 0;

  if (lakeFlag_ != 0) {
    terms_[kdV].m3 = terms_[kQGW].m3 - terms_[kETR].m3 - terms_[kIrrig].m3 - terms_[kAbstr].m3 +
                     terms_[kPREC].m3;
    terms_[kErr].m3 = (content[0] - previousContent_[0]) - terms_[kdV].m3;
  }

  date_[0] = year;
  date_[1] = month;
  date_[2] = day;
  date_[3] = hour;
  if (year > 0) {
    const int x = zoneIndex_ != nullptr && subbasinCode_ >= 0 &&
                          subbasinCode_ < static_cast<int>(zoneIndex_->size())
                      ? (*zoneIndex_)[static_cast<std::size_t>(subbasinCode_)]
                      : 0;
    for (int k = 1; k <= tracerCount_; ++k) {
      content[k] = MixConcentration(content[k], routedflow[k][x], content[0], terms_[kQin].m3);
    }
    content[0] += terms_[kQin].m3;
  }

  // In a real step the content holds the inflow now; a warm-up step (year 0) adds none.
  outflow = RuleOutflow(terms_[kQin].m3s, dt, year, month, day, hour, year > 0);
  const bool emptied = outflow * dt * 60 > content[0];
  if (emptied) outflow = content[0] / 60 / dt;
  if (year > 0) {
    // An outflow that takes the whole content leaves exactly nothing: the difference of the two
    // roundings would leave a content just below 0, a state no reservoir holds.
    content[0] = emptied ? 0.0 : content[0] - seconds * outflow;
    SetPondingFromLevel(content[0]);
  }

  terms_[kQout].m3 = seconds * outflow;
  terms_[kQout].m3s = outflow;
  for (BalanceValue& t : terms_) t.mm = lakeArea_ > 0 ? t.m3 / lakeArea_ * 1000 : 0.0;
  for (BalanceTerm t : {kIrrig, kQGW, kETR, kPREC, kdV, kAbstr, kErr}) {
    terms_[t].m3s = terms_[t].m3 / seconds;
  }
}

}  // namespace quellix
