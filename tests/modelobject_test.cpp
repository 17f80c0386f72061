#include "framework/modelobject.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace quellix {
namespace {

class Object : public modelobject {
 public:
  explicit Object(std::ostream& out) : modelobject(out, "x.$$$") { objectName_ = "defaults"; }
  int key() const { return endKey; }
};

TEST(ModelObject, SetEndDateStoresTheDateAndItsKey) {
  std::ostringstream out;
  Object object(out);
  EXPECT_EQ(object.SetEndDate(1984, 12, 31, 24), 17722848);
  EXPECT_EQ(object.key(), 1984 * 8928 + 12 * 744 + 31 * 24 + 24);
  EXPECT_EQ(object.EndDate().hour, 24);
  EXPECT_EQ(object.EndDate().day, 31);
  EXPECT_EQ(object.EndDate().month, 12);
  EXPECT_EQ(object.EndDate().year, 1984);
  // The key orders dates; hour 24 of a month's last day meets hour 0 of the next month.
  EXPECT_LT(datekey(2000, 1, 31, 23), datekey(2000, 2, 1, 0));
  EXPECT_EQ(datekey(2000, 1, 31, 24), datekey(2000, 2, 1, 0));
  EXPECT_LT(datekey(1999, 12, 31, 23), datekey(2000, 1, 1, 0));
}

// Dates read from files may lie far beyond any run: their keys keep to the int range, so that
// they order as the latest (or earliest) date instead of wrapping round.
TEST(ModelObject, DateKeysOfFarDatesKeepToTheIntRange) {
  EXPECT_EQ(datekey(300000, 1, 1, 0), INT_MAX);
  EXPECT_EQ(datekey(2000, INT_MAX, 1, 0), INT_MAX);
  EXPECT_EQ(datekey(-300000, 1, 1, 0), INT_MIN);
  EXPECT_EQ(datekey(INT_MIN, INT_MIN, INT_MIN, INT_MIN), INT_MIN);
  EXPECT_EQ(datekey(240000, 1, 1, 0), 240000 * 8928 + 744 + 24);
  EXPECT_GT(datekey(300000, 1, 1, 0), datekey(2100, 12, 31, 24));
}

TEST(ModelObject, LinearInterpolate) {
  EXPECT_EQ(modelobject::LinearInterpolate(1, 5, 1, 9, 3), 5);
  EXPECT_EQ(modelobject::LinearInterpolate(0, 0, 10, 100, 2.5), 25);
  EXPECT_EQ(modelobject::LinearInterpolate(0, 10, 10, 0, 12), -2);
}

TEST(ModelObject, ErrorMessagesAndCodes) {
  struct Case {
    std::function<void(Object&)> call;
    std::string message;
    int code;
  };
  const std::vector<Case> cases = {
      {[](Object& o) { o.ControlFileError("[lake_model]", "(EOF)"); },
       "error in control file, [lake_model](EOF)not found!\n", 17},
      {[](Object& o) { o.ReadError("grid.grd", 22); }, "read error grid.grd ! (22)\n", 22},
      {[](Object& o) { o.WriteError("grid.grd", 18); }, "write error grid.grd ! (18)\n", 18},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    Object object(out);
    try {
      c.call(object);
      FAIL() << "no code thrown";
    } catch (int code) {
      EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(out.str(), c.message);
  }
}

}  // namespace
}  // namespace quellix
