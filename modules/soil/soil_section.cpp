// The values of [soil_model]: grid and statistics files, the code row with the 14 parameter
// rows, the storage settings.
#include <ostream>

#include "framework/physical_bounds.h"
#include "modules/soil/bodenmodellklasse.h"

namespace quellix {

namespace {

// Labels of the two lines a grid takes in the section, the file name first, then the write code.
// ReadGridAndStatisticNames passes them to ReadValue in that order.
struct GridLines {
  const char* name;  // label of the file name
  const char* code;  // label of the write code
};

// The grids whose file name and write code the section gives, in file order.
constexpr GridLines kGridLines[] = {
    {"Name des Saettigungsdefizit-Grids fuer ", "Writegrid Saettigungsdefizit in "},
    {"Name des SUZ-Grids fuer ", "Writegrid Drainage in "},
    {"Name des SIF-Grids fuer ", "Writegrid Drainage in "},
    {"Name des SBia-Grids fuer ", "Writegrid SBia-Grid in "},
    {"Name des nFKia-Grids fuer ", "Writegrid nFKia-Grid in "},
    {"Name des SSP-Grids fuer ", "Writegrid SSP-Grid in "},
    {"Name des QD-Grids fuer ", "Writegrid QD-Grid in "},
    {"Name des QI-Grids fuer ", "Writegrid QI-Grid in "},
};
// Entry i is the grid that takes the lines of kGridLines[i]. The reading loop runs over the size
// of kGridLines, so a grid added there needs its partner here at the same position, or the index
// runs past this array.
constexpr SoilGrid kGridsInFileOrder[] = {
    kSaturationDeficit, kUnsaturatedStorage, kInterflowStorage, kInactiveMoisture,
    kInactiveCapacity,  kSaturatedPartition, kDirectFlow,       kInterflowGrid};

// In the order of the statistics array. The third and fourth labels are alike, so only the
// position tells these two files apart.
constexpr const char* kStatisticLines[kSoilStatisticCount] = {
    "Name des QDstatfiles fuer ",  "Name des QIstatfiles fuer ",  "Name des QBstatfiles fuer ",
    "Name des QBstatfiles fuer ",  "Name des Qgstatfiles fuer ",  "Name des SBstatfiles fuer ",
    "Name des SUZstatfiles fuer ", "Name des SIFstatfiles fuer ", "Name des SDstatfiles fuer "};

constexpr const char* kHelpText =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01"
    "\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 the "
    "\nparameters of subbasin 1 will be assigned!\n";
constexpr const char* kErrorFrame = "\n-----------------error------------\n";

// How a value in the units of the control file becomes one in the units of the step; Convert
// carries it out.
enum class Conversion { kMillimetres, kNone, kMinutes, kKeptShare, kPerStep, kMacropore };

// One row of the parameter table. The member pointer names the vector to fill, so one loop serves
// all rows, and it also identifies the rows that need a check of their own.
struct ParameterRow {
  const char* key;
  std::vector<float> SoilParameters::*values;
  Conversion conversion;
  const PhysicalBound* bound;  // none: any value a subbasin may use
};

// The order is that of the rows in the control file: values are assigned by position, and the key
// serves only the messages. Moving an entry would put values into the wrong vector.
constexpr ParameterRow kParameterRows[] = {
    {"m", &SoilParameters::m, Conversion::kMillimetres, nullptr},
    {"Tkorr", &SoilParameters::Tkorr, Conversion::kNone, nullptr},
    {"Kkorr", &SoilParameters::Kkorr, Conversion::kNone, nullptr},
    {"k_ELS_QD", &SoilParameters::k_ELS_QD, Conversion::kMinutes, nullptr},
    {"SHmax", &SoilParameters::SHmax, Conversion::kNone, &kNotNegative},
    {"k_ELS_QI", &SoilParameters::k_ELS_QI, Conversion::kKeptShare, nullptr},
    {"k_ELS_QBB", &SoilParameters::k_ELS_QBB, Conversion::kMinutes, nullptr},
    {"alpha", &SoilParameters::alpha, Conversion::kPerStep, nullptr},
    {"QBBini", &SoilParameters::QBBini, Conversion::kNone, &kNotNegative},
    {"SUZini", &SoilParameters::SUZini, Conversion::kNone, &kNotNegative},
    {"SDini", &SoilParameters::SDini, Conversion::kNone, &kNotNegative},
    {"Pgrenz", &SoilParameters::Pgrenz, Conversion::kMacropore, nullptr},
    {"Rrueck", &SoilParameters::Rrueck, Conversion::kNone, nullptr},
    {"QDsnow", &SoilParameters::QDsnow, Conversion::kNone, &kShare},
};

// With dt = 60 minutes a k_ELS_QI of 10 hours becomes 600 minutes and then e^(-60/600) = 0.905,
// the share kept; a Pgrenz stays as it is, since (60/60)^0.6 = 1.
float Convert(Conversion conversion, float value, float dtMinutes) {
  switch (conversion) {
    case Conversion::kMillimetres:
      return value * 1000.0f;
    case Conversion::kMinutes:
      return RecessionMinutes(value);
    case Conversion::kKeptShare:
      return StoreKeptPerStep(RecessionMinutes(value), dtMinutes);
    case Conversion::kPerStep:
      return PerStep(value, dtMinutes);
    case Conversion::kMacropore:
      return MacroporeThreshold(value, dtMinutes);
    case Conversion::kNone:
      break;
  }
  return value;
}

}  // namespace

// Reads run strictly in file order, so this comes before ReadParameterTable, and
// ReadStorageSettings, which closes the control file, comes last.
void bodenmodellklasse::ReadGridAndStatisticNames() {
  TextReader& file = *controlFile;
  ReadValue(file, "%d", &baseFlowMethod, "Methode fuer ");
  for (std::size_t i = 0; i < std::size(kGridLines); ++i) {
    OutputGrid& grid = grids[kGridsInFileOrder[i]];
    ReadValue(file, "%s", &grid.fileName, kGridLines[i].name);
    ReadValue(file, "%d", &grid.writeCode, kGridLines[i].code);
  }
  ReadValue(file, "%s", &grids[kPeakFlow].fileName, "Name des Peakflow-Grids fuer ");
  grids[kPeakFlow].writeCode = 3;  // written at the end of the run
  // This grid has no lines in the section; its name and write code are set here.
  grids[kSoilStorageOld].fileName = "$$sbold_grid$$";
  grids[kSoilStorageOld].writeCode = 0;
  // The QBB line is read with every method.
  for (int i = 0; i < kSoilStatisticCount; ++i) {
    ReadValuePair(file, "%s%d", &statistics[i].fileName, &statistics[i].code, kStatisticLines[i]);
  }
}

// Ends the reading by throwing 10, which the callers rely on: they go on without a check of their
// own. The message must end in "for " or "in ", as the object name follows it directly.
void bodenmodellklasse::CodeRowError(const std::string& message) {
  console() << kErrorFrame << message << objectName_ << kHelpText;
  throw 10;
}

// Reads the code row, then one value per listed code from each parameter row. Subbasins not listed
// inherit from the one before. With subbasins 1, 2, 5, 8 and the code row "1 8", a row "0.03 0.05"
// gives 0.03 to 1, 2 and 5, and 0.05 to 8.
void bodenmodellklasse::ReadParameterTable() {
  TextReader& file = *controlFile;
  const int n = subbasinCount;
  // listed[i]: subbasin i reads a value of its own from every row.
  std::vector<char> listed(static_cast<std::size_t>(n) + 1, 0);
  int lastRead = n + 1;
  int previousIndex = 1;  // the smallest subbasin before the first code
  bool first = true;
  for (;;) {
    int code = 0;
    if (file.Scan("%d", {&code}) != 1) {
      CodeRowError("error reading code[" + std::to_string(lastRead) + "] for ");
    }
    // The range is tested before the lookup, so a code outside it never becomes a subscript; it
    // gets index 0, as does a gap in the codes.
    const int index = code >= 1 && code <= largestSubbasinCode
                          ? subbasinIndex[static_cast<std::size_t>(code)]
                          : 0;
    if (index == 0) {
      CodeRowError("error! there is no code " + std::to_string(code) + " (from " + controlFileName +
                   ") for a subbasin in ");
    }
    // Values go to the subbasins in code order: a code out of order would shift them.
    if (!first && index <= previousIndex) {
      // An equal index ends here too: a repeated code would set one flag but bring two values per
      // row.
      CodeRowError("error! the code " + std::to_string(code) + " (from " + controlFileName +
                   ") does not follow the code " + std::to_string(lastRead) +
                   " in ascending order for ");
    }
    // The smallest subbasin reads the first value in place of the first listed code.
    listed[static_cast<std::size_t>(first ? 1 : index)] = 1;
    first = false;
    // The code's own index, even where the first code flagged subbasin 1. With subbasins 1, 3, 8
    // and the codes "3 8", the first value goes to 1 and 3 inherits it.
    previousIndex = index;
    lastRead = code;
    // The largest code ends the row, so it must be listed. Listed alone, it gives one value to all
    // subbasins.
    if (code == largestSubbasinCode) break;
  }
  file.ReadRestOfLine(lineBuffer);

  for (const ParameterRow& row : kParameterRows) {
    std::vector<float>& values = parameters.*row.values;
    for (int i = 1; i <= n; ++i) {
      const std::size_t at = static_cast<std::size_t>(i);
      if (listed[at] == 0) {
        // The neighbour's value is already converted and must not pass through Convert again.
        // Subbasin 1 is always flagged, so the unused index 0 is never copied.
        values[at] = values[at - 1];
        continue;
      }
      const int code = subbasinCodes[at];
      float value = 0;
      if (file.Scan("%f", {&value}) != 1) {
        CodeRowError(std::string("error reading ") + row.key + "[" + std::to_string(code) +
                     "] for ");
      }
      // Written as a negation so that NaN is refused along with 0 and negative values;
      // SoilCellStep divides the deficit by m.
      if (row.values == &SoilParameters::m && !(value > 0)) {
        console() << "recession parameter m for subbasin " << code << " is negative! (" << value
                  << ")\n";
        throw 1;
      }
      // A negative transmissivity has no logarithm: Q0 would be NaN.
      if (row.values == &SoilParameters::Tkorr && value < 0) {
        // A Tkorr of 0 does not end here: its logarithm is minus infinity, and
        // BaseFlowAtSaturation returns 0.
        console() << "transmissivity parameter Tkorr for subbasin " << code << " is negative! ("
                  << value << ")\n";
        throw 1;
      }
      // The bound applies to the value as the file gives it, before conversion.
      if (row.bound != nullptr) {
        RequirePhysical(console(), value, *row.bound,
                        std::string("row ") + row.key + " of [" + objectName_ + "]",
                        "subbasin " + std::to_string(code), 10);
      }
      values[at] = Convert(row.conversion, value, timeInterval);
    }
    // Values beyond the flagged subbasins are dropped, so that the next parameter starts on its
    // own row.
    file.ReadRestOfLine(lineBuffer);
  }
  // Every subbasin gets its own code here, also one that inherited its parameters.
  for (int i = 1; i <= n; ++i) {
    parameters.code[static_cast<std::size_t>(i)] =
        static_cast<float>(subbasinCodes[static_cast<std::size_t>(i)]);
  }
}

void bodenmodellklasse::ReadStorageSettings() {
  TextReader& file = *controlFile;
  ReadValue(file, "%d", &firstModuleSetting, "read control parameter for storage grids for ");
  ReadValue(file, "%s", &storageFileName, "name of the storage content file ");
  if (!controlFile) {
    console() << "Steuerdatei " << controlFileName << " laesst sich nicht schliessen\n";
    throw 11;
  }
  CloseControlFile();
}

}  // namespace quellix
