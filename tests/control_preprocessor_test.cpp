/*
 * Checks how a control file with $set symbols becomes a copy in which the symbols are replaced,
 * comments cut and // joins closed up. Most tests run on text in memory, through the whole
 * preprocessor or through the substitution of a single line; the last group goes through the
 * control-file object and real files. Failures arrive as thrown ints, 17 for symbols and 28 for
 * files, and console texts are compared letter by letter, so a change of wording shows here.
 */
#include "control/control_preprocessor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "control/defaultini.h"
#include "framework/text/text_format.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

const std::string kRule = "\n-----------------------------------------------------------\n";

// Runs the preprocessor over text; returns the thrown code (0 when none).
int Preprocess(const std::string& text, std::string& copy, std::string& console) {
  std::ostringstream out;
  int code = 0;
  try {
    // The assignment happens only when nothing is thrown; after a failure copy keeps what the
    // caller had in it.
    copy = PreprocessControlText(out, text);
  } catch (int thrown) {
    code = thrown;
  }
  console = out.str();
  return code;
}

TEST(Preprocessor, CopiesLinesWithSymbolsCommentsAndJoins) {
  struct Case {
    const char* name;
    std::string input;
    std::string copy;
  };
  // A $set line that starts in column 1 defines its symbol and is left out of the copy; an
  // indented one defines too but stays. A note takes one blank or tab before its # with it, so "5
  // # five" becomes "5" and two blanks before a # leave one. A symbol name ends at white space, at
  // the line end or at //, which is then removed: with $n = 4, "$n//-$n" gives "4-4".
  const std::vector<Case> cases = {
      {"directory symbol", "$set $dir = /data/grids/\n$dir//zones.grd\n", "/data/grids/zones.grd\n"},
      {"nested symbols",
       "$set $root = /data/\n$set $grids = $root//grids/\n[zone_grid]\n$grids//zones.grd\n",
       "[zone_grid]\n/data/grids/zones.grd\n"},
      {"symbol twice on a line", "$set $n = 4\n$n//-$n\n", "4-4\n"},
      {"comment line vanishes", "[a]\n# a note\n1\n", "[a]\n1\n"},
      {"indented comment keeps a blank line", "[a]\n  # a note\n1\n", "[a]\n \n1\n"},
      {"value # note", "5 # five\n", "5\n"},
      {"value#note", "5#five\n", "5\n"},
      {"value<tab># note", "x\t# note\n", "x\n"},
      {"empty line stays", "[a]\n\n1\n", "[a]\n\n1\n"},
      {"indented $set stays", "  $set $x = 3\n$x\n", "  $set $x = 3\n3\n"},
      {"$set value with a glued note", "$set $v = 7#seven\n$v grid\n", "7 grid\n"},
      {"token ends at a tab", "$set $a = 1\n$a\tx\n", "1\tx\n"},
      {"token ends at a carriage return", "$set $a = 1\r\n$a\r\n", "1\r\n"},
      {"joins without symbols", "a//b\n", "ab\n"},
      {"three slashes leave one", "a///b\n", "a/b\n"},
      {"last line without a line break", "a\nb", "a\nb"},
      {"last line with a line break appears once", "a\nb\n", "a\nb\n"},
      {"$set anywhere defines and stays", "x = $settings\n", "x = $settings\n"},
      {"a name without '$' is never replaced", "$set dir = /data\ndir\n", "dir\n"},
  };
  for (const Case& c : cases) {
    std::string copy;
    std::string console;
    EXPECT_EQ(Preprocess(c.input, copy, console), 0) << c.name << "\n" << console;
    EXPECT_EQ(copy, c.copy) << c.name;
    EXPECT_EQ(console, "") << c.name;
  }
}

TEST(Preprocessor, LongLinesStayWhole) {
  // Both lengths are far above a usual line, so a fixed line buffer would cut them. The 3000
  // characters stay below the growth limit of 10000.
  const std::string value(3000, 'v');
  const std::string plain(5000, 'p');
  std::string copy;
  std::string console;
  ASSERT_EQ(Preprocess("$set $long = " + value + "\n" + plain + "\n$long//.grd\n", copy, console), 0);
  EXPECT_EQ(copy, plain + "\n" + value + ".grd\n");
}

TEST(Preprocessor, UndefinedSymbolNamesItsLine) {
  struct Case {
    const char* name;
    std::string input;
    std::string console;
  };
  // Names are matched whole: $ab is not $a followed by b, and a single slash does not end a name.
  // Line numbers count the lines of the input, $set lines included. Lines outside $set are quoted
  // with a blank in front, the value of a $set line without one.
  const std::vector<Case> cases = {
      {"no symbol at all", "[a]\n1\n$x\n",
       kRule + "\npossible error in control file!\n\nundefied symbol at line 3:\n $x\n\n" + kRule},
      {"symbol with a longer name", "$set $a = 1\n$ab\n",
       kRule + "\npossible error in control file!\n\nundefied symbol at line 2:\n $ab\n\n" + kRule},
      {"a path after the name needs //", "$set $dir = /d\n$dir/zones.grd\n",
       kRule + "\npossible error in control file!\n\nundefied symbol at line 2:\n $dir/zones.grd\n\n" +
           kRule},
      // In the first pass the line is the value of the $set line.
      {"value using a later symbol", "[a]\n$set $b = $c//x\n$set $c = 1\n",
       kRule + "\npossible error in control file!\n\nundefied symbol at line 2:\n$c//x\n" + kRule},
  };
  for (const Case& c : cases) {
    std::string copy;
    std::string console;
    EXPECT_EQ(Preprocess(c.input, copy, console), 17) << c.name;
    EXPECT_EQ(console, c.console) << c.name;
  }
}

TEST(Preprocessor, SelfReferencingSymbolEndsWith17) {
  std::string copy;
  std::string console;
  EXPECT_EQ(Preprocess("[a]\n$set $a = x$a\n$a\n", copy, console), 17);
  EXPECT_EQ(console,
            kRule + "\npossible error in control file!\n\nrecursive symbol $a at line 2\n" + kRule);
}

TEST(Preprocessor, SymbolsReferringToEachOtherEndWith17) {
  // Each replacement swaps two characters for two, so the line never grows and the substitution
  // count alone can end the loop. Odd replacements are of $a and even ones of $b; a limit of other
  // parity would change the symbol named in the message.
  const std::vector<controlsymbol> symbols = {{"$a", "$b"}, {"$b", "$a"}};
  std::ostringstream out;
  std::string line = " $a\n";
  try {
    SubstituteSymbols(out, line, 5, symbols);
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 17);
  }
  // The 1000th substitution would be the 500th of $b.
  EXPECT_EQ(out.str(),
            kRule + "\npossible error in control file!\n\nrecursive symbol $b at line 5\n" + kRule);
}

TEST(Preprocessor, AllowsExactlyTheSubstitutionLimitOnALine) {
  const std::vector<controlsymbol> symbols = {{"$a", "1"}};
  // The // after each use ends the name and joins the results, so three uses become 111.
  auto lineOfUses = [](int uses) {
    std::string line = " ";
    for (int i = 0; i < uses; ++i) line += "$a//";
    return line + "\n";
  };
  std::ostringstream out;
  std::string within = lineOfUses(kMaxSubstitutionsPerLine);
  SubstituteSymbols(out, within, 1, symbols);
  EXPECT_EQ(within, " " + std::string(kMaxSubstitutionsPerLine, '1') + "\n");
  std::string beyond = lineOfUses(kMaxSubstitutionsPerLine + 1);
  EXPECT_THROW(SubstituteSymbols(out, beyond, 1, symbols), int);
}

// Symbols that double one another would grow a line to 2^k times their first value.
TEST(Preprocessor, DoublingSymbolsEndWith17BeforeTheLineOutgrowsItsLimit) {
  // The value of $a0 has 1000 characters and each later one twice as many, so $a30 would need
  // about 10^12. The limit must therefore act while the $set lines are expanded, long before $a30
  // is used.
  std::string text = "$set $a0 = " + std::string(1000, 'x') + "\n";
  for (int k = 1; k <= 30; ++k) {
    text += Printf("$set $a%d = $a%d//$a%d\n", k, k - 1, k - 1);
  }
  std::string copy;
  std::string console;
  EXPECT_EQ(Preprocess(text + "$a30\n", copy, console), 17);
  // $a4 = 16000 characters: the $set line of $a4 (line 5) fails on its second $a3.
  EXPECT_EQ(console, kRule +
                         "\npossible error in control file!\n\nsymbol $a3 at line 5 makes the "
                         "line grow by more than 10000 characters\n" +
                         kRule);
}

// The limit is on what the symbols add; a line that is long in the file itself stays whole.
TEST(Preprocessor, SymbolsMayAddUpToTheGrowthLimitToALongLine) {
  // The value replaces the two characters of $a, so a length of limit + 2 adds exactly the limit
  // and limit + 3 is one too many. The 20000 characters before it exceed the limit by themselves
  // and must not count.
  const std::vector<controlsymbol> symbols = {{"$a", std::string(kMaxSymbolGrowth + 2, 'v')}};
  std::ostringstream out;
  std::string within = std::string(20000, 'p') + " $a\n";
  SubstituteSymbols(out, within, 1, symbols);
  EXPECT_EQ(within.size(), 20000 + 1 + kMaxSymbolGrowth + 2 + 1);
  std::string beyond = std::string(20000, 'p') + " $a\n";
  const std::vector<controlsymbol> longer = {{"$a", std::string(kMaxSymbolGrowth + 3, 'v')}};
  EXPECT_THROW(SubstituteSymbols(out, beyond, 1, longer), int);
}

TEST(Preprocessor, WarnsOnceForEachEarlierSymbolWithTheSameText) {
  const std::string block =
      "\n------------------------ WARNING --------------------------\n"
      "\npossible error in control file!\n\n"
      "content of symbol $a is the same as symbol $b, \n (what is: grids).\n"
      "this may leed to collusions!\n" +
      kRule;
  struct Case {
    const char* name;
    std::string input;
    std::string console;
  };
  // Equal numbers such as 10 or 1e3 bring no warning, nor do words with inf or Nan in them. Values
  // are compared after expansion: with $g = grids, $a = $g and $b = grids, $a is reported against
  // $g, then $b against $g and against $a. Warnings do not stop the run, so the code stays 0.
  const std::vector<Case> cases = {
      {"same word", "$set $a = grids\n$set $b = grids\n", block},
      {"same number", "$set $a = 10\n$set $b = 10\n", ""},
      {"same number with exponent", "$set $a = 1e3\n$set $b = 1e3\n", ""},
      {"contains inf", "$set $a = infiltration\n$set $b = infiltration\n", ""},
      {"contains Nan", "$set $a = Nanga\n$set $b = Nanga\n", ""},
      {"different words", "$set $a = grids\n$set $b = grid\n", ""},
      {"equal after expansion", "$set $g = grids\n$set $a = $g\n$set $b = grids\n",
       "\n------------------------ WARNING --------------------------\n"
       "\npossible error in control file!\n\n"
       "content of symbol $g is the same as symbol $a, \n (what is: grids).\n"
       "this may leed to collusions!\n" +
           kRule +
           "\n------------------------ WARNING --------------------------\n"
           "\npossible error in control file!\n\n"
           "content of symbol $g is the same as symbol $b, \n (what is: grids).\n"
           "this may leed to collusions!\n" +
           kRule + block},
  };
  for (const Case& c : cases) {
    std::string copy;
    std::string console;
    EXPECT_EQ(Preprocess(c.input, copy, console), 0) << c.name;
    EXPECT_EQ(console, c.console) << c.name;
  }
}

TEST(Preprocessor, NamesTheCopyByReplacingTheExtension) {
  // Only a dot in the file part counts, so v1.2/basin gets the extension appended. A dot that
  // opens the whole name is no extension either: .cntrl is kept and extended, while dir/.cntrl
  // becomes dir/.$$$.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\runs\\basin.cntrl", "C:\\runs\\basin.$$$"},
      {"basin", "basin.$$$"},
      {"basin.cntrl", "basin.$$$"},
      {"a.b.c", "a.b.$$$"},
      {".cntrl", ".cntrl.$$$"},
      {"../runs/basin", "../runs/basin.$$$"},
      {"/data/v1.2/basin", "/data/v1.2/basin.$$$"},
      {"runs/basin.ctl", "runs/basin.$$$"},
      {"dir\\v1.2/basin", "dir\\v1.2/basin.$$$"},
      {"dir/.cntrl", "dir/.$$$"},
  };
  for (const auto& [name, copy] : cases) EXPECT_EQ(PreprocessedFileName(name), copy) << name;
  EXPECT_TRUE(HasPreprocessedExtension("basin.$$$"));
  EXPECT_TRUE(HasPreprocessedExtension("runs/x.$$$"));
  EXPECT_FALSE(HasPreprocessedExtension("basin.$$"));
  EXPECT_FALSE(HasPreprocessedExtension("basin.$$$.cntrl"));
}

TEST(SplitTokens, SplitsAtDelimitersAndKeepsQuotedTokens) {
  struct Case {
    std::string text;
    std::string delimiters;
    bool keep;
    std::vector<std::string> tokens;
  };
  // Empty tokens between others are kept in any case; keep decides about those at the ends, so
  // ",,," gives none or four. Quotes stay part of their token. The character after a closing quote
  // is skipped unseen, normally the delimiter: in "ab"c d it is the c, and the blank after it then
  // ends an empty token.
  const std::vector<Case> cases = {
      {"a,,b", ",", false, {"a", "", "b"}},
      {"\"x y\" z", " ", false, {"\"x y\"", "z"}},
      {"  a b", " ", false, {"a", "b"}},
      {"a,b,", ",", false, {"a", "b"}},
      {"a,b,", ",", true, {"a", "b", ""}},
      {",,,", ",", false, {}},
      {",,,", ",", true, {"", "", "", ""}},
      {"", ",", true, {}},
      {"a \t b", " \t", false, {"a", "", "", "b"}},
      {"\"a\\\"b\" c", " ", false, {"\"a\\\"b\"", "c"}},    // \" does not close
      {"\"a\\\\\" c", " ", false, {"\"a\\\\\"", "c"}},       // \\" does close
      {"\"abc d", " ", false, {"\"abc d"}},                 // never closed
      {"\"ab\"c d", " ", false, {"\"ab\"", "", "d"}},       // the character after a quote is skipped
      {"a\"b", "\"", false, {"a", "b"}},                    // a quote as delimiter opens nothing
  };
  for (const Case& c : cases) {
    std::vector<std::string> tokens;
    EXPECT_EQ(SplitTokens(c.text, c.delimiters, tokens, c.keep), static_cast<int>(c.tokens.size()))
        << c.text;
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
  std::vector<std::string> list = {"kept"};
  // Tokens are appended to the list, and the result is the length of the whole list: 1 kept + 2
  // new = 3.
  EXPECT_EQ(SplitTokens("a b", " ", list, false), 3);
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "a", "b"}));
}

// The file side of the preprocessor, through the control-file object.
class CompileControlFileTest : public ::testing::Test {
 protected:
  int Compile(const std::string& source, std::string& target) {
    // The constructor reports through code, the compile call by throwing. Construction has to
    // succeed even when the control file does not exist, as the test of missing files relies on
    // it.
    int code = 0;
    defaultini object(code, out, source, 1, &table);
    EXPECT_EQ(code, 0);
    // Leaves only the messages of the call below, also when a test compiles twice.
    out.str("");
    try {
      object.CompileControlFile(source, target);
    } catch (int thrown) {
      return thrown;
    }
    return 0;
  }

  testing::TempDir dir;
  GridTable table;
  std::ostringstream out;
};

TEST_F(CompileControlFileTest, WritesTheCopyBesideTheControlFile) {
  // The dot in run.v1 must not be taken for the extension. The slash in grids/zones.grd comes from
  // the symbol's value, since the // is removed.
  const std::string source =
      dir.Write("run.v1/basin.cntrl", "$set $g = grids/\n# zones\n[zone_grid]\n$g//zones.grd\n");
  std::string target;
  ASSERT_EQ(Compile(source, target), 0) << out.str();
  EXPECT_EQ(target, dir.File("run.v1/basin.$$$"));
  EXPECT_EQ(testing::ReadFile(target), "[zone_grid]\ngrids/zones.grd\n");
  EXPECT_EQ(out.str(), "compiling symbols in control file " + source + "\n");
}

TEST_F(CompileControlFileTest, RefusesAControlFileNamedLikeItsCopy) {
  // The undefined $x would give code 17 if the text were expanded first; code 28 shows that the
  // name is checked before that.
  const std::string source = dir.Write("basin.$$$", "[a]\n$x\n");
  std::string target = "unchanged";
  EXPECT_EQ(Compile(source, target), 28);
  EXPECT_EQ(testing::ReadFile(source), "[a]\n$x\n");
  EXPECT_EQ(target, "unchanged");
  EXPECT_EQ(out.str(), "compiling symbols in control file " + source + "\nerror: control file " +
                           source +
                           " ends in \".$$$\", the extension of its preprocessed copy, which "
                           "would overwrite it\n");
}

TEST_F(CompileControlFileTest, ReportsFilesThatCannotBeOpened) {
  std::string target;
  const std::string missing = dir.File("missing.cntrl");
  EXPECT_EQ(Compile(missing, target), 28);
  EXPECT_EQ(out.str(), "compiling symbols in control file " + missing + "\nerror opening " +
                           missing + "\n");

  const std::string source = dir.Write("blocked.cntrl", "[a]\n");
  // A directory under the copy's name makes opening it for writing fail, although the control file
  // itself is readable. The last line of the message is the system's own error text.
  std::filesystem::create_directory(dir.File("blocked.$$$"));
  EXPECT_EQ(Compile(source, target), 28);
  EXPECT_EQ(out.str(), "compiling symbols in control file " + source + "\nerror opening " +
                           dir.File("blocked.$$$") + "\nIs a directory\n");
}

TEST_F(CompileControlFileTest, UndefinedSymbolCreatesNoCopyInTheFirstPass) {
  const std::string source = dir.Write("basin.cntrl", "$set $a = $b\n");
  std::string target;
  // The $set values are expanded before the copy is opened, so this failure leaves no file behind.
  EXPECT_EQ(Compile(source, target), 17);
  EXPECT_FALSE(std::filesystem::exists(dir.File("basin.$$$")));
}

}  // namespace
}  // namespace quellix
