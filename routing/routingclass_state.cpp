// The state of one routing description in the routing section of the storage content file.
//
// Floats are written with 9 and doubles with 17 significant digits, so the state read back is
// the very state saved. Every channel block carries the channel's own translation buffer (a
// SUMTRIB channel writes it once for every code joined by "&", under that code's flow index),
// and every inflow block the sub-channels of the inflow's own channel. The fill mark of a
// sub-channel stands behind its flood-plain share; a line without it keeps the warm-up's mark,
// and a mark that no route step leaves is an impossible value.
#include <cstdio>
#include <ostream>
#include <string>

#include "framework/storage_content.h"
#include "framework/text/text_reader.h"
#include "routing/routingclass.h"

namespace quellix {

void routingclass::WriteState(std::FILE* file) const {
  std::fprintf(file, "%d (routing subbasin with tributaries", tgcode);
  for (int i = 1; i <= olcount; ++i) std::fprintf(file, " %d", channelcode[i]);
  std::fprintf(file, "\n");

  auto bufferValues = [&](int i, int t) {
    const std::vector<float>& buffer = buffers[i][static_cast<std::size_t>(t)];
    const int length = subintervals + wqtabs[i].elements;
    for (int m = 1; m <= length; ++m) {
      std::fprintf(file, "%.9g ", buffer[static_cast<std::size_t>(m)]);
      if (m % 10 == 0) std::fprintf(file, "\n");
    }
  };
  auto subchannelLines = [&](int i) {
    const wqtab& tab = wqtabs[i];
    const int n = static_cast<int>(tab.subchannels);
    for (int k = 1; k <= n; ++k) {
      for (int s = 1; s <= subintervals; ++s) std::fprintf(file, "%.9g ", tab.Qaus[k][s]);
      std::fprintf(file, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", i, k,
                   subintervals);
      std::fprintf(file, "%.9g %d (wqtab[local tributary %d].qvzuq[subchannel %d])\n",
                   tab.qvzuq[k], tab.fillpos[k], i, k);
    }
  };
  auto channelBlock = [&](int i, int x) {
    for (int t = 0; t <= tracercount; ++t) {
      std::fprintf(file, "%d %d (tracer/flow index and tributary subbasin)\n", t, x);
      bufferValues(i, t);
      std::fprintf(file, "\n");
    }
    subchannelLines(i);
  };

  for (int i = 1; i <= olcount + sumtribcount; ++i) {
    for (const int code : sumtribcodes[i]) channelBlock(i, SubbasinIndex(code));
    channelBlock(i, FlowIndex(i));
  }
  for (int j = 1; j <= zlcount; ++j) {
    const int c = olcount + sumtribcount + j;
    for (int t = 0; t <= tracercount; ++t) {
      std::fprintf(file, "%d %d (tracer/flow index and external inflow)\n", t, FlowIndex(c));
      bufferValues(c, t);
    }
    std::fprintf(file, "\n");
    subchannelLines(c);
  }

  std::fprintf(file, "%d (number of reservoirs)\n", spcount);
  for (int r = 1; r <= spcount; ++r) {
    const std::vector<double>& content = reservoir[static_cast<std::size_t>(r)].content;
    for (int t = 0; t <= tracercount; ++t) {
      std::fprintf(file, "%.17g ", content[static_cast<std::size_t>(t)]);
    }
    std::fprintf(file, " (reservoir %d)\n", r);
  }
  std::fprintf(file, "\n\n");
}

void routingclass::ReadState(TextReader& file, const std::string& name) {
  std::ostream& out = console();
  // Block headers count 1, sub-channels 2; the value lines are not counted.
  int position = 1;
  auto fault = [&](const char* what, int at) {
    out << "error reading " << what << " in file " << name << " (position " << at << ")";
    throw 71;
  };
  // Buffers, outflows and flood-plain shares take either sign: an inflow below 0 runs through
  // them (71 with the line for a number no state holds).
  auto value = [&](float& into, int at) {
    if (!ScanStoredValue(out, file, into, StoredKind::kSigned)) fault("a value", at);
  };
  auto integer = [&](int& into, int at) {
    if (!ScanStoredInteger(out, file, into)) fault("a value", at);
  };

  int code = 0;
  integer(code, position);
  SkipRestOfLine(file);
  if (code != tgcode) fault("subbasin code", position);

  auto header = [&](int t, int x) {
    ++position;
    int tracer = 0;
    int flow = 0;
    integer(tracer, position);
    integer(flow, position);
    SkipRestOfLine(file);
    if (tracer != t) fault("tracer code", position);
    if (flow != x) fault("tributary index", position);
  };
  auto bufferValues = [&](int i, int t) {
    std::vector<float>& buffer = buffers[i][static_cast<std::size_t>(t)];
    const int length = subintervals + wqtabs[i].elements;
    for (int m = 1; m <= length; ++m) {
      value(buffer[static_cast<std::size_t>(m)], position);
    }
  };
  auto subchannelLines = [&](int i) {
    wqtab& tab = wqtabs[i];
    const int n = static_cast<int>(tab.subchannels);
    const int stride = BlockStride(i);
    std::string rest;
    for (int k = 1; k <= n; ++k) {
      for (int s = 1; s <= subintervals; ++s) {
        value(tab.Qaus[k][s], position + 1);
      }
      SkipRestOfLine(file);
      value(tab.qvzuq[k], position + 2);
      // A route step leaves the fill mark at the block's start plus D plus the delay of the
      // step's input, 0 up to the largest delay: a mark below would take water still to come
      // for water released or for none, one above would write outside the block. A line
      // without it ends behind the share.
      const std::size_t behind = file.Tell();
      file.ReadRestOfLine(rest);
      std::string word;
      const bool marked = TextReader(rest).ReadWord(word) && word[0] != '(';
      file.Seek(behind);
      const int blockStart = (k - 1) * stride;
      int fill = 0;
      if (marked &&
          !ScanStoredInteger(out, file, fill, blockStart + subintervals, blockStart + stride)) {
        fault("fill mark", position + 2);
      }
      SkipRestOfLine(file);
      if (marked) tab.fillpos[k] = fill;
      position += 2;
    }
  };

  for (int i = 1; i <= olcount + sumtribcount; ++i) {
    auto block = [&](int x) {
      for (int t = 0; t <= tracercount; ++t) {
        header(t, x);
        bufferValues(i, t);
      }
      subchannelLines(i);
    };
    for (const int joined : sumtribcodes[i]) block(SubbasinIndex(joined));
    block(FlowIndex(i));
  }
  for (int j = 1; j <= zlcount; ++j) {
    const int c = olcount + sumtribcount + j;
    for (int t = 0; t <= tracercount; ++t) {
      header(t, FlowIndex(c));
      bufferValues(c, t);
    }
    subchannelLines(c);
  }

  int count = 0;
  integer(count, position + 1);
  SkipRestOfLine(file);
  if (count != spcount) fault("reservoir code", position + 1);
  for (int r = 1; r <= spcount; ++r) {
    std::vector<double>& content = reservoir[static_cast<std::size_t>(r)].content;
    for (int t = 0; t <= tracercount; ++t) {
      if (!ScanStoredValue(out, file, content[static_cast<std::size_t>(t)],
                           StoredKind::kVolume)) {
        fault("a value", position + 1);
      }
    }
    SkipRestOfLine(file);
  }
}

}  // namespace quellix
