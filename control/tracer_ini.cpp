/*
 * Reads the tracer section of the control file into a table of records, all from within the
 * constructor. ReadSubstanceTransport takes the number of tracers and then one line for each,
 * which ReadTracerLine checks and stores. A problem is printed to the console and thrown as an
 * int, and the constructor turns that into its result code. The keys of a line are searched from
 * its start each time, so their order is free; the name has to come first.
 */
#include "control/tracer_ini.h"

#include <new>
#include <ostream>
#include <utility>

#include "framework/text/text_reader.h"

namespace quellix {

namespace {

constexpr std::size_t npos = std::string::npos;

// This and the next two helpers print their message and throw 56. Being noreturn, they let callers
// go on without a branch for the failed case.
[[noreturn]] void KeyMissing(std::ostream& out, int i, std::string_view key) {
  out << "\nerror reading parameters for tracer " << i << ":\nneed a key word \"" << key
      << " = xxxx\"\n";
  throw 56;
}

[[noreturn]] void EqualsMissing(std::ostream& out, int i, std::string_view key) {
  out << "\nerror reading " << key << " for tracer " << i << ": no \"" << key << " =\" found!\n";
  throw 56;
}

[[noreturn]] void NumberUnreadable(std::ostream& out, int i, std::string_view key) {
  out << "\nerror reading " << key << " for tracer " << i << "\n";
  throw 56;
}

// The text after the first '=' that follows key.
std::string AfterEquals(std::ostream& out, int i, const std::string& line, std::string_view key) {
  // The first occurrence of key counts, and whatever stands between it and the "=" is skipped. For
  // min_conc, "min_conc = 0.5 max_conc = 9" gives " 0.5 max_conc = 9", from which the caller scans
  // the leading number.
  const std::size_t at = line.find(key);
  if (at == npos) KeyMissing(out, i, key);
  const std::size_t equals = line.find('=', at + key.size());
  if (equals == npos) EqualsMissing(out, i, key);
  return line.substr(equals + 1);
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

tracer_ini_class::tracer_ini_class(int& code, std::ostream& console, std::string controlFileName,
                                   int& count, std::vector<tracerrecord>*& table)
    : modelobject(console, std::move(controlFileName)) {
  code = 0;
  objectName_ = "tracer_ini";
  try {
    // The inner try turns a failed allocation into MemoryError while the outer one is still
    // active, so an int thrown from there also ends up in code.
    try {
      ReadSubstanceTransport();
    } catch (const std::bad_alloc&) {
      MemoryError(1);
    }
    // Reached after a complete read, so a failure leaves the caller's variables alone. The table
    // pointer refers to a member of this object and is valid no longer than the object.
    count = tracerCount;
    table = tracerCount > 0 ? &tracerTable : nullptr;
  } catch (int thrown) {
    code = thrown;
  } catch (...) {
    code = 103;
  }
}

void tracer_ini_class::ReadSubstanceTransport() {
  std::ostream& out = console();
  tracerCount = 0;
  if (!OpenControlFile()) {
    out << "error opening " << controlFileName << "\n";
    throw 28;
  }
  TextReader& file = *controlFile;
  SeekSection("[substance_transport]", true);
  ReadValue(file, "%i", &tracerCount, " number of tracers in ");
  // The limit is tested before memory is allocated for the records.
  if (tracerCount > kMaxTracers) {
    out << "not more than 9 tracer species are allowed at one time (they need a very lot of "
           "memory!)\n";
    throw 58;
  }
  // A count of 0 or less reads no lines and leaves the table empty.
  if (tracerCount > 0) {
    // One record more than tracers, because they are numbered from 1.
    tracerTable = Allocate<tracerrecord>(static_cast<std::size_t>(tracerCount) + 1, 1);
    for (int i = 1; i <= tracerCount; ++i) {
      out << "reading parameters for tracer " << i << " ...";
      std::string line;
      if (!file.ReadRestOfLine(line)) {
        out << "\nerror reading parameters for tracer " << i
            << ":\nthe section [substance_transport] ends before the line of this tracer\n"
            << "(may be, the number of tracers (" << tracerCount << ") is wrong?\n";
        throw 56;
      }
      ReadTracerLine(i, line);
      out << "done.\n";
    }
  }
  CloseControlFile();
}

// Fills record i from its line. The records before i must already be filled, as the name is
// compared with theirs.
void tracer_ini_class::ReadTracerLine(int i, const std::string& line) {
  std::ostream& out = console();
  tracerrecord& tracer = tracerTable[static_cast<std::size_t>(i)];

  std::string name;
  TextReader(line).Scan("%3s", {&name});
  // The name always has three characters, padded with "_" and in lower case: "Cl" becomes "cl_"
  // and "Tritium" becomes "tri".
  name.resize(3, '_');
  for (char& c : name) {
    if (IsUpper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  tracer.name = name;
  // Comparing with earlier records is enough, since each pair is compared when its later tracer is
  // read.
  for (int j = 1; j < i; ++j) {
    const tracerrecord& other = tracerTable[static_cast<std::size_t>(j)];
    if (other.name != name) continue;
    out << "\n\n----------- ERROR in substance_transport ---------\n\nsubstance #" << i
        << " and substance #" << j << " have the same\nfirst 3 chars (lowercase) in its name ("
        << name << " <-> " << other.name
        << ")\n\n--------------------------------------------------\n";
    throw 59;
  }

  // "non_radioactive" contains "radioactive": the plain word must be there in either case.
  auto keywordPair = [&](std::string_view word, std::string_view negated) {
    if (line.find(word) == npos) {
      out << "\nerror reading parameters for tracer " << i << ":\n need a key word \"" << word
          << "\" or \"" << negated << "\"\n(may be, the number of tracers (" << tracerCount
          << ") is wrong?\n";
      throw 56;
    }
    // The negated word decides the flag: a line with "non_radioactive" passes the test above and
    // gives 0, a line with just "radioactive" gives 1.
    return line.find(negated) == npos ? 1 : 0;
  };

  tracer.radioactive = keywordPair("radioactive", "non_radioactive");
  if (tracer.radioactive == 1) {
    if (line.find("half_time") == npos) {
      out << "\n error in tracer_info_table tracer " << i << ": need a \"" << "half_time"
          << " = xxxx d\" sequence!\n";
      throw 56;
    }
    double halfTime = 0;
    std::string unit;
    // Both the number and its unit are required, as in "half_time = 12.3 d". A radioactive tracer
    // cannot do without them.
    if (TextReader(AfterEquals(out, i, line, "half_time")).Scan("%lf%s", {&halfTime, &unit}) != 2) {
      NumberUnreadable(out, i, "half_time");
    }
    if (unit != "d") {
      out << "\nerror reading " << "half_time" << " for tracer " << i
          << ": no \"d\" for measure found!\n";
      throw 56;
    }
    // Written as a negation so that NaN is refused too.
    if (!(halfTime > 0)) {
      out << "\n error in " << "half_time" << " for tracer " << i << ": must be greater than 0!\n";
      throw 56;
    }
    tracer.half_time = halfTime;
  } else {
    // A stable tracer needs no half_time key; this value marks that none applies, and a valid half
    // time is always positive.
    tracer.half_time = -9999;
  }

  tracer.evaporating = keywordPair("evaporating", "non_evaporating");

  if (TextReader(AfterEquals(out, i, line, "min_conc")).Scan("%lf", {&tracer.min_conc}) != 1) {
    NumberUnreadable(out, i, "min_conc");
  }

  // The unit, when given, is the word right after the number; none means kg/kg.
  std::string unit;
  if (TextReader(AfterEquals(out, i, line, "max_conc")).Scan("%lf%s", {&tracer.max_conc, &unit}) !=
      2) {
    unit = "kg/kg";
  }
  // The unit is checked but not stored, and nothing is converted: max_conc keeps the number as it
  // was read, whether in mg/l or kg/kg.
  if (unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg") {
    out << "\nerror reading max_conc for tracer " << i
        << ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: "
        << unit << "\n";
    throw 56;
  }

  // Each key is paired with the address of its field, so that one loop reads and checks both.
  for (auto [key, value] : {std::pair<std::string_view, double*>{"soilini", &tracer.soilini},
                            std::pair<std::string_view, double*>{"gwini", &tracer.gwini}}) {
    if (TextReader(AfterEquals(out, i, line, key)).Scan("%lf", {value}) != 1) {
      out << "\nerror reading " << key << " for tracer " << i << "!\n";
      throw 56;
    }
  }

  // These keys are spelt with exactly one blank before the "=".
  for (auto [word, value] : {std::pair<std::string_view, int*>{"statcode", &tracer.statcode},
                             std::pair<std::string_view, int*>{"gridcode", &tracer.gridcode}}) {
    // The blank and the "=" belong to the search text: "statcode = 1" is found, "statcode=1" is
    // not. The value then starts right after the match.
    const std::string key = std::string(word) + " =";
    const std::size_t at = line.find(key);
    if (at == npos) {
      out << "\nerror reading " << word << " for tracer " << i << ":\nneed a key word \"" << word
          << " = xxxx\"\n";
      throw 56;
    }
    if (TextReader(line.substr(at + key.size())).Scan("%d", {value}) != 1) {
      out << "\nerror reading " << word << " for tracer " << i << "!\n";
      throw 56;
    }
  }

  // The same exact spelling holds for these text values, and all three are required.
  for (auto [word, value] : {std::pair<std::string_view, std::string*>{"path", &tracer.path},
                             std::pair<std::string_view, std::string*>{"statext", &tracer.statext},
                             std::pair<std::string_view, std::string*>{"gridext", &tracer.gridext}}) {
    const std::string key = std::string(word) + " =";
    const std::size_t at = line.find(key);
    if (at == npos) {
      out << "\nerror reading " << word << " for tracer " << i << ":\nneed a key word \"" << word
          << " = xxxx\"\n";
      throw 56;
    }
    if (TextReader(line.substr(at + key.size())).Scan("%s", {value}) != 1) {
      out << "\nerror reading " << word << " for tracer " << i << "!\n";
      throw 56;
    }
  }
}

void tracer_ini_class::FreeMemory() {
  // clear alone keeps the capacity, so shrink_to_fit asks for the memory to be given back. A table
  // pointer handed out by the constructor now leads to an empty vector, while tracerCount keeps
  // its value.
  tracerTable.clear();
  tracerTable.shrink_to_fit();
  modelobject::FreeMemory();
}

}  // namespace quellix
