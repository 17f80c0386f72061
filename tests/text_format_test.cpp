#include "framework/text/text_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace quellix {
namespace {

// The number forms written without a format string give printf's text to the character: the
// values a statistic holds (floats widened to double) at every precision a line can ask for.
TEST(TextFormat, NumbersAppendedAsPrintfWritesThem) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0,   -0.0,     0.5,     1.5,      2.5,     0.125,  -0.125,
                                0.045, 1e-7,     -1e-7,   123.456,  -9999.0, 1e30,   -1e38,
                                3.4028234663852886e38,    1.401298464324817e-45,  inf,
                                -inf,  std::nan(""),       -std::nan(""), 99.995, 0.0049999};
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::uint32_t> bits;
  while (values.size() < 20000) {
    const float value = std::bit_cast<float>(bits(random));
    if (std::isfinite(value)) values.push_back(value);
  }
  for (const int precision : {-1, 0, 1, 2, 3, 4, 6, 7, 10, 30, 98}) {
    for (const double value : values) {
      std::string text = "\t";
      AppendFixed(text, value, precision);
      ASSERT_EQ(text, Printf("\t%.*f", precision, value)) << precision << " " << value;
    }
  }
  for (const double value : values) {
    std::string text;
    AppendGeneral(text, value, 6);
    ASSERT_EQ(text, Printf("%.6g", value)) << value;
  }
  for (const long value : {-12345L, -5L, 0L, 7L, 12L, 99L, 100L, 2001L, 1234567890123L}) {
    std::string text;
    AppendInteger(text, value, 2);
    EXPECT_EQ(text, Printf("%2ld", value));
  }
}

}  // namespace
}  // namespace quellix
