// Whole runs of the application: start-up, the time loop, the Ctrl-C menu and the tear-down.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "app/modappli.h"
#include "framework/run_files/interrupt.h"
#include "meteo/meteointerpol.h"
#include "tests/app/run_fixture.h"
#include "tests/modules/evapotranspiration_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::EvapotranspirationSection;
using testing::RunOptions;
using testing::RunProgram;
using testing::SectionText;
using testing::TempDir;
using testing::WriteRun;

// The success line comes once every file is closed and the state is in place.
const std::string kTearDown =
    "free memory ...\n"
    "meteointerpolators are freed...\n"
    "end of simulation reached successfully!\n"
    "o.k.\n"
    "now removing modules...o.k.\n"
    "\n"
    "the end.\n";

TEST(ApplicationRun, WithoutInputsRunsOneStepDatedMinus9999) {
  TempDir folder;
  RunOptions options;
  options.radiation = 1;  // prints the progress line of its one step
  WriteRun(folder, options);
  const auto result = RunProgram({"basin.cntrl"}, folder.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("radiation_correction -9999.-9999.-9999 -9999. h (time of meteo data)\n"),
            std::string::npos)
      << result.output;
  // One step only.
  EXPECT_EQ(result.output.find("radiation_correction -9999"),
            result.output.rfind("radiation_correction -9999"));
  EXPECT_NE(result.output.find(kTearDown + "exitcode 0\n"), std::string::npos) << result.output;
}

TEST(ApplicationRun, ControlFilesRunInTurnAndAFailureStopsThem) {
  TempDir folder;
  RunOptions options;
  WriteRun(folder, options, "good");
  WriteRun(folder, options, "second");
  folder.Write("bad.cntrl", "[output_interval]\n1\n");

  const auto both = RunProgram({"good.cntrl", "second.cntrl"}, folder.path());
  EXPECT_EQ(both.status, 0);
  const std::size_t first = both.output.find(kTearDown);
  ASSERT_NE(first, std::string::npos) << both.output;
  EXPECT_NE(both.output.find(kTearDown + "file modappli", first), std::string::npos);
  EXPECT_EQ(both.output.find("exitcode "), both.output.rfind("exitcode "));
  EXPECT_TRUE(both.output.ends_with("the end.\nexitcode 0\n")) << both.output;

  const auto failing = RunProgram({"bad.cntrl", "good.cntrl"}, folder.path());
  EXPECT_EQ(failing.status, 17);
  EXPECT_TRUE(failing.output.ends_with("exceptions in ModellApplication::init() caught!\n"
                                       "Execption 17 caught at top level!\n"
                                       "Program aborted with exit code 17\n"))
      << failing.output;
  EXPECT_EQ(failing.output.find("good.cntrl"), std::string::npos);  // never started
  EXPECT_EQ(failing.output.find("exitcode "), std::string::npos);
}

TEST(ApplicationRun, RoutingWithoutTheSoilModulesRunoffEndsWith43) {
  TempDir folder;
  RunOptions options;
  options.routing = 1;
  // No observed discharge and no routing description.
  options.routingSection =
      "1 1000 10 1 qmin qmax N D\nrouted.sta 2001\nnone.txt\n0 descriptors\n0 offset\nend\n";
  WriteRun(folder, options);
  const auto result = RunProgram({"basin.cntrl"}, folder.path());
  EXPECT_EQ(result.status, 43);
  EXPECT_NE(result.output.find("No valid discharges for discharge routing!\nYou have to run the "
                               "model including at least precipitation interpolation and soil "
                               "model\nif discharges are wished.\n"
                               "exceptions in ModellApplication::init() caught!\n"),
            std::string::npos)
      << result.output;
}

// The interception module takes the potential rates of the evapotranspiration module.
TEST(ApplicationRun, InterceptionWithoutTheEvapotranspirationEndsWith33) {
  TempDir folder;
  RunOptions options;
  options.interception = 1;
  WriteRun(folder, options);
  const auto result = RunProgram({"basin.cntrl"}, folder.path());
  EXPECT_EQ(result.status, 33);
  EXPECT_NE(result.output.find("pot_transpiration0 not found in memory,\nThese data are needed "
                               "within interception_model"),
            std::string::npos)
      << result.output;
}

// The start-up builds and wires the objects in their order, and a step calls the modules in
// theirs; every module on prints its lines, so the console is the log of the calls.
TEST(ApplicationRun, StartUpStepAndTearDownKeepTheirOrder) {
  TempDir folder;
  RunOptions options;
  options.radiation = 1;
  options.evapotranspiration = 1;
  // HAMON: the temperature is the only input it needs. The stations give the steps their dates
  // and the soil module its water.
  EvapotranspirationSection evapotranspiration;
  evapotranspiration.method = 2;
  options.evapotranspirationSection = SectionText(evapotranspiration);
  options.meteoCount = 2;
  options.meteoNames = "temperature\nprecipitation";
  for (const char* input : {"temperature", "precipitation"}) {
    const std::string name = input;
    options.extraSections += "[" + name + "]\n1 method\n" + name + ".txt\nregression.txt\n" +
                             name + ".grd\n0\n1.0\n" + name +
                             ".stat 0\n9999\n2\n0.5\n1e6\n0\n1\n-1000\n-1000\n1000\n1000\n0\n";
    folder.Write(name + ".txt", name +
                                    "\nYY MM DD HH 500\nYY MM DD HH 150\nYY MM DD HH 150\nname "
                                    "name name name s\n2001 1 1 24 5\n2001 1 2 24 6\n2001 1 3 "
                                    "24 7\n");
  }
  options.snow = 1;
  options.interception = 1;
  options.soil = 1;
  options.infiltration = 1;
  // The snow module melts by the temperature and precipitation of three days.
  options.snowSection = testing::SnowSettingLines();
  options.meteoCount = 2;
  options.meteoNames = "temperature\nprecipitation";
  for (const char* name : {"temperature", "precipitation"}) {
    folder.Write(std::string(name) + ".txt",
                 std::string(name) + " at one station\nYY MM DD HH 500\nYY MM DD HH 150\n"
                 "YY MM DD HH 150\nname name name name st1\n2001 01 01 24 2.5\n"
                 "2001 01 02 24 -1.5\n2001 01 03 24 4.0\n");
    options.extraSections += std::string("[") + name + "]\n1 method\n" + name +
                             ".txt\nnone.reg\n" + name + ".grd\n0 write code\n1.0 scaling\n" +
                             name + ".sta 0\n9999 nodata\n2 idw weight\n0.5\n"
                             "1e6 maximum distance\n0 slope\n1 b/a\n-1000\n-1000\n1000\n"
                             "1000\n0 SzenUse\n";
  }
  WriteRun(folder, options);
  const auto result = RunProgram({"basin.cntrl"}, folder.path());
  ASSERT_EQ(result.status, 0) << result.output;
  const std::vector<std::string> order = {
      "file modappli, compiled at ",
      "file defltuzr, compiled at ",
      "initializing module radiation_correction\nfile expokorr, compiled at ",
      "initializing module evapotranspiration\nfile etpetr, compiled at ",
      "initializing module snow_model\nfile snowmod, compiled at ",
      "initializing module interception_model\nfile interzep, compiled at ",
      "initializing module soil_model\nfile bodenmod, compiled at ",
      "initialisieren infiltration_model\nfile infilt, compiled at ",
      "WARNING --> no LAKE-grid was found in evapotranspiration\n"
      "Lake modelling is switched off for evapotranspiration.\n"
      "WARNING --> no LAKE-grid was found in snow_model\n"
      "Lake modelling is switched off for snow_model.\n"
      "initializing module routing_model\n",
      "radiation_correction 1.1.2001 24. h",
      "pot. evaptranspir. 1.1.2001 24. h",
      "snow_model 1.1.2001 24. h",
      "interception_model 1.1.2001 24. h",
      "infiltration_model 1.1.2001 24. h",
      "soil_model 1.1.2001 24. h",
      "real evapotranspir. 1.1.2001 24. h",
      "free memory ...\n",
      // The soil statistics, last of them the deficit, are written as the soil object goes.
      "write qd.sta(",
      "write sd.sta(",
      "meteointerpolators are freed...\n",
      kTearDown.substr(kTearDown.find("end of simulation")),
  };
  std::size_t at = 0;
  for (const std::string& text : order) {
    const std::size_t found = result.output.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n"
                                        << result.output;
    at = found + text.size();
  }
}

// A stand-in input: steps of a day from 1 January 2001, finished after its last step.
class DailyInput : public meteointerpol {
 public:
  DailyInput(std::ostream& console, const std::string& name) : meteointerpol(console, name) {
    currentDate = StepDate{24, 1, 1, 2001};
    SetEndDate(2001, 1, kDays, 24);
  }
  static constexpr int kDays = 6;
  static inline int raiseAtDay = 0;  // SIGINT while interpolating that day
  static inline int raiseAgainAtDay = 0;
  static inline int signalsPerStep = 1;
  static inline int interpolations = 0;
  static inline int flushes = 0;
  static inline int frees = 0;

  void Interpolate(int, int day, int, int) override {
    ++interpolations;
    if (day == raiseAtDay) {
      for (int i = 0; i < signalsPerStep; ++i) std::raise(SIGINT);
    }
    if (day == raiseAgainAtDay) std::raise(SIGINT);
  }
  void NextStep() override {
    if (currentDate.key() >= endKey) {
      finished = true;
      return;
    }
    ++currentDate.day;
  }
  int IsFinished() const override { return finished ? 1 : 0; }
  void FlushStatistics() override { ++flushes; }
  void FreeMemory() override {
    ++frees;
    meteointerpol::FreeMemory();
  }

 private:
  bool finished = false;
};

std::unique_ptr<meteointerpol> BuildDailyInput(int& code, const MeteoArguments& arguments,
                                               const std::string& name) {
  code = 0;
  return std::make_unique<DailyInput>(*arguments.console, name);
}

class CtrlCMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    RunOptions options;
    options.meteoCount = 1;
    options.meteoNames = "temperature";
    options.radiation = 1;  // prints a progress line every day
    WriteRun(folder, options);
    ModellApplication::SetMeteoFactory(&BuildDailyInput);
    DailyInput::interpolations = DailyInput::flushes = DailyInput::frees = 0;
    DailyInput::raiseAtDay = 3;
    DailyInput::raiseAgainAtDay = 0;
    DailyInput::signalsPerStep = 1;
  }
  void TearDown() override {
    ModellApplication::SetMeteoFactory(nullptr);
    SetCurrentApplication(nullptr);
    RestoreDefaultInterrupt();
  }

  // Runs the application with the answer on its input; the run's result, or the code thrown.
  int Run(const std::string& answer) {
    testing::WorkingDirectory here(folder.path());
    std::string path = folder.File("basin.cntrl");
    char* argv[] = {const_cast<char*>("quellixrun"), path.data(), nullptr};
    input.str(answer);
    try {
      ModellApplication application(out, 2, argv, 1, input);
      SetCurrentApplication(&application);
      SetInterruptHandler(&OnInterrupt);
      InstallInterruptHandler();
      const int result = application.run();
      application.ClearMemory();
      SetCurrentApplication(nullptr);
      return result;
    } catch (int code) {
      SetCurrentApplication(nullptr);
      return -code;
    }
  }
  std::size_t Menus() const {
    std::size_t count = 0;
    const std::string prompt = "choose one of the above options: ";
    for (std::size_t at = out.str().find(prompt); at != std::string::npos;
         at = out.str().find(prompt, at + 1)) {
      ++count;
    }
    return count;
  }
  bool MenuShown() const { return out.str().find("choose one of the above options: ") != std::string::npos; }

  TempDir folder;
  std::ostringstream out;
  std::istringstream input;
};

TEST_F(CtrlCMenu, OptionZeroAndAnswersOutOfRangeGoOn) {
  for (const std::string answer : {"0", "7", "-1", "abc", ""}) {
    out.str("");
    DailyInput::interpolations = 0;
    EXPECT_EQ(Run(answer), 0) << "answer " << answer;
    EXPECT_TRUE(MenuShown()) << answer;
    EXPECT_EQ(DailyInput::interpolations, DailyInput::kDays) << answer;
    EXPECT_NE(out.str().find("the end.\n"), std::string::npos);
  }
}

TEST_F(CtrlCMenu, OptionOneEndsAfterTheCurrentStepWith99) {
  EXPECT_EQ(Run("1"), 99);
  EXPECT_TRUE(MenuShown());
  // SIGINT during day 3: the menu opens at the start of day 4, which is the last step.
  EXPECT_EQ(DailyInput::interpolations, 4);
  EXPECT_NE(out.str().find("radiation_correction 4.1.2001 24. h"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("radiation_correction 5.1.2001"), std::string::npos);
  // The tear-down ran: buffers flushed and the input released.
  EXPECT_EQ(DailyInput::flushes, 1);
  EXPECT_EQ(DailyInput::frees, 1);
  EXPECT_NE(out.str().find(kTearDown), std::string::npos);
}

TEST_F(CtrlCMenu, OptionTwoEndsAtOnceWith98WithoutTearDown) {
  EXPECT_EQ(Run("2"), -98);
  EXPECT_NE(out.str().find("choose one of the above options: Exception in "
                           "Modellapplication::run() caught!\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(DailyInput::interpolations, 3);
  EXPECT_EQ(DailyInput::flushes, 0);
  EXPECT_EQ(out.str().find("end of simulation"), std::string::npos);
}

TEST_F(CtrlCMenu, OptionThreeFlushesAndGoesOn) {
  EXPECT_EQ(Run("3"), 0);
  EXPECT_EQ(DailyInput::interpolations, DailyInput::kDays);
  EXPECT_EQ(DailyInput::flushes, 2);  // the menu's, then the tear-down's
}

TEST_F(CtrlCMenu, ARequestWhilePendingChangesNothing) {
  // Without an application the handler only ignores the signal.
  SetInterruptHandler(&OnInterrupt);
  InstallInterruptHandler();
  std::raise(SIGINT);
  // Two signals in one step: one menu.
  DailyInput::signalsPerStep = 2;
  EXPECT_EQ(Run("0"), 0);
  EXPECT_EQ(out.str().find("choose one of the above options: "),
            out.str().rfind("choose one of the above options: "));
}

// After the answer the handler is armed again: a later Ctrl-C opens the menu once more, but
// none changes a run that is ending after option 1.
TEST_F(CtrlCMenu, HandlerIsArmedAgainAfterTheAnswer) {
  DailyInput::raiseAgainAtDay = 5;
  EXPECT_EQ(Run("0\n0\n"), 0);
  EXPECT_EQ(Menus(), 2u);

  out.str("");
  DailyInput::interpolations = 0;
  DailyInput::raiseAgainAtDay = 4;
  EXPECT_EQ(Run("1\n"), 99);
  EXPECT_EQ(Menus(), 1u);
  EXPECT_EQ(DailyInput::interpolations, 4);
}

}  // namespace
}  // namespace quellix
