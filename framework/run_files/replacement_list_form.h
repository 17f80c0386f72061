// The form of a replacement list and what the files it names hold, shared by the commit that
// writes a list and the recovery that reads one (replacement_list.h tells the protocol).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/run_files/replacement_names.h"

namespace quellix::list_form {

inline constexpr char kTitle[] = "quellix replacement list 3";
// The lists of the version before, which knew no previous contents.
inline constexpr char kTitleWithoutPrevious[] = "quellix replacement list 2";
inline constexpr char kPrefix[] = ".quellix-";
inline constexpr char kSuffix[] = ".commit";
inline constexpr char kWritingSuffix[] = ".new";  // a list until it is whole
inline constexpr char kStaged[] = ".staged";
inline constexpr char kPrevious[] = ".previous";
inline constexpr char kUnknown[] = "-";  // a previous content that could not be read
// Far beyond any list a commit writes (a few hundred bytes a file, a path a folder).
inline constexpr std::size_t kLargestList = 1u << 20;
// What is read of a larger file, for the names it seems to give.
inline constexpr std::size_t kShownOfALargeList = 1u << 16;
inline constexpr std::size_t kNamesShown = 20;

// ---- What a file holds: its size and a checksum of its bytes --------------------------------

struct Content {
  std::uint64_t size = 0;
  std::uint64_t sum = 0;
  bool operator==(const Content&) const = default;
};

// Reads the regular file open on descriptor from its start to its end. False with errno on a
// read error.
bool SumOf(int descriptor, Content& content);

enum class Owner { kThisUser, kAnyone };

bool OfThisUser(const struct stat& status);
// A regular file (of this run's user), opened without following a link; -1 with errno otherwise.
int OpenPlainFile(const std::string& path, Owner owner = Owner::kThisUser);
// What the regular file at path holds, when its size is one of the sizes asked for (any size
// when none is given): a file of another size is not read.
std::optional<Content> ContentOf(const std::string& path,
                                 std::initializer_list<std::uint64_t> sizes = {},
                                 Owner owner = Owner::kThisUser);
// The regular file of this user at path holds content.
bool Holds(const std::string& path, const Content& content);

// ---- Small file-system helpers ----------------------------------------------------------------

bool Exists(const std::string& path);
bool IsOwnRegular(const std::string& path);
// Removes a file of this user (never another user's, nor a folder).
void RemoveOwn(const std::string& path);
bool IsFolder(const std::string& path);
std::string Join(const std::string& folder, const std::string& name);
inline std::string StagedName(const std::string& name) { return "." + name + kStaged; }
inline std::string PreviousName(const std::string& name) { return "." + name + kPrevious; }
// Starts writing the file's data to the disk without waiting (where the system can).
void StartWriteBack(int descriptor);
// Waits until the file's data are written (not its metadata).
void WaitForWriteBack(int descriptor);
void SyncFolder(const std::string& folder);

// ---- The list --------------------------------------------------------------------------------

enum class Status { kPending, kDone, kMixed };

struct Entry {
  bool previous = false;       // the name held a file before the replacement
  bool beforeKnown = false;    // what that file held is known
  Content content;             // of the new file
  Content before;              // of the file replaced
  std::string name;            // bare, in the list's folder
};

struct List {
  bool back = false;  // the previous files come back
  Status status = Status::kPending;
  std::string head = ".";             // the head's folder, relative to this one
  std::vector<std::string> folders;   // the commit's other folders, relative to this one
  std::vector<Entry> entries;
};

std::string Text(const List& list);
// False for any text that is not a whole list of the commit's own form.
bool Parse(std::string_view text, List& list);
bool IsDecimal(std::string_view text);
// The list's own name: ".quellix-<id>.commit", an id of letters, digits and '-'.
bool IsListName(const std::string& name);
// The process that wrote the list (its name's id begins with its number), 0 when none is named.
pid_t ProcessOfList(const std::string& name);
bool ProcessIsThere(pid_t process);
// The process that wrote the list (or the list half written, ".commit.new") is another one of
// this machine and still there: not this one, not gone, and not a later process of that number.
bool WriterIsThere(const std::string& name);

// Names joined by ", ", the first 20 and how many more.
std::string Joined(const std::vector<std::string>& names);
// A list not of the commit's form, and the files it seems to name.
void ReportForeign(std::ostream& console, const std::string& path, std::string_view text);
void ReportOtherUser(std::ostream& console, const std::string& path, uid_t owner,
                     std::string_view text);

// The list written whole under a name of its own and only then given its name, so a list under
// its name is whole as far as the process goes; durable, it and its name are then flushed to the
// disk. The descriptor, held open (and locked) by the commit, or -1.
int WriteList(const std::string& path, const std::string& text, bool durable,
              const ReplacementHook& halfWritten);

}  // namespace quellix::list_form
