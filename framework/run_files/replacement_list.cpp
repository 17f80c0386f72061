#include "framework/run_files/replacement_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "framework/run_files/interrupt.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

constexpr char kTitle[] = "quellix replacement list 2";
constexpr char kPrefix[] = ".quellix-";
constexpr char kSuffix[] = ".commit";
constexpr char kWritingSuffix[] = ".new";  // a list until it is whole
constexpr char kStaged[] = ".staged";
constexpr char kPrevious[] = ".previous";
constexpr std::size_t kLargestList = 8u << 20;
constexpr std::size_t kNamesShown = 20;
// How long a run waits for a commit of another run in a folder it reads.
constexpr std::chrono::seconds kLongestWait(30);

// ---- What a file holds: its size and a checksum of its bytes --------------------------------

// 64 bits over four lanes of 8-byte words, each multiplied and rotated, so that any changed,
// lost or moved byte changes the sum; fast enough to read a state back at the disk's speed.
class ContentSum {
 public:
  void Add(const unsigned char* data, std::size_t size) {
    length_ += size;
    if (buffered_ > 0) {
      const std::size_t taken = std::min(size, sizeof buffer_ - buffered_);
      std::memcpy(buffer_ + buffered_, data, taken);
      buffered_ += taken;
      data += taken;
      size -= taken;
      if (buffered_ < sizeof buffer_) return;
      Stripe(buffer_);
      buffered_ = 0;
    }
    for (; size >= sizeof buffer_; data += sizeof buffer_, size -= sizeof buffer_) Stripe(data);
    std::memcpy(buffer_, data, size);
    buffered_ = size;
  }

  std::uint64_t Value() const {
    std::uint64_t sum = length_ * kPrime5;
    for (int lane = 0; lane < 4; ++lane) sum = (sum ^ Round(0, lanes_[lane])) * kPrime1 + kPrime4;
    for (std::size_t i = 0; i < buffered_; ++i) {
      sum = Rotate(sum ^ (buffer_[i] * kPrime5), 11) * kPrime1;
    }
    sum ^= sum >> 33;
    sum *= kPrime2;
    sum ^= sum >> 29;
    sum *= kPrime3;
    return sum ^ (sum >> 32);
  }

 private:
  static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  static constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
  static constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
  static constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

  static std::uint64_t Rotate(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
  }
  static std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
    return Rotate(lane + word * kPrime2, 31) * kPrime1;
  }
  static std::uint64_t Word(const unsigned char* bytes) {
    std::uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = (word << 8) | bytes[b];
    return word;
  }
  void Stripe(const unsigned char* data) {
    for (int lane = 0; lane < 4; ++lane) lanes_[lane] = Round(lanes_[lane], Word(data + 8 * lane));
  }

  std::uint64_t lanes_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  unsigned char buffer_[32] = {};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

struct Content {
  std::uint64_t size = 0;
  std::uint64_t sum = 0;
  bool operator==(const Content&) const = default;
};

// Reads the regular file open on descriptor from its start to its end. False with errno on a
// read error.
bool SumOf(int descriptor, Content& content) {
  ContentSum sum;
  unsigned char buffer[1 << 16];
  std::uint64_t size = 0;
  for (;;) {
    const ssize_t read =
        ::pread(descriptor, buffer, sizeof buffer, static_cast<off_t>(size));
    if (read < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (read == 0) break;
    sum.Add(buffer, static_cast<std::size_t>(read));
    size += static_cast<std::uint64_t>(read);
  }
  content = Content{size, sum.Value()};
  return true;
}

int OpenPlainFile(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return -1;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    errno = EINVAL;
    return -1;
  }
  return descriptor;
}

// The regular file at path (no link followed) holds content.
bool Holds(const std::string& path, const Content& content) {
  const int descriptor = OpenPlainFile(path);
  if (descriptor < 0) return false;
  struct stat status {};
  Content found;
  const bool same = ::fstat(descriptor, &status) == 0 &&
                    static_cast<std::uint64_t>(status.st_size) == content.size &&
                    SumOf(descriptor, found) && found == content;
  ::close(descriptor);
  return same;
}

// ---- Small file-system helpers ----------------------------------------------------------------

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

bool IsRegular(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string StagedName(const std::string& name) { return "." + name + kStaged; }
std::string PreviousName(const std::string& name) { return "." + name + kPrevious; }

// Starts writing the file's data to the disk without waiting (where the system can).
void StartWriteBack(int descriptor) {
#ifdef __linux__
  ::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)descriptor;
#endif
}

// Waits until the file's data are written (not its metadata).
void WaitForWriteBack(int descriptor) {
#ifdef __linux__
  ::sync_file_range(descriptor, 0, 0,
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                        SYNC_FILE_RANGE_WAIT_AFTER);
#else
  (void)descriptor;
#endif
}

void SyncFolder(const std::string& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

bool WriteAll(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool LockFolder(int descriptor, int operation) {
  while (::flock(descriptor, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// ---- The list --------------------------------------------------------------------------------

enum class Status { kPending, kDone, kMixed };

struct Entry {
  bool previous = false;  // the name held a file before the replacement
  Content content;        // of the new file
  std::string name;       // bare, in the list's folder
};

struct List {
  bool back = false;  // the previous files come back
  Status status = Status::kPending;
  std::string head = ".";             // the head's folder, relative to this one
  std::vector<std::string> folders;   // the commit's other folders, relative to this one
  std::vector<Entry> entries;
};

const char* StatusWord(Status status) {
  switch (status) {
    case Status::kDone:
      return "done";
    case Status::kMixed:
      return "mixed";
    case Status::kPending:
      break;
  }
  return "pending";
}

std::string Hex(std::uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return text;
}

std::string Text(const List& list) {
  std::string text = std::string(kTitle) + "\n" + (list.back ? "back" : "forward") + "\n" +
                     StatusWord(list.status) + "\n" + "head " + list.head + "\n" + "folders " +
                     std::to_string(list.folders.size()) + "\n";
  for (const std::string& folder : list.folders) text += folder + "\n";
  text += "files " + std::to_string(list.entries.size()) + "\n";
  for (const Entry& entry : list.entries) {
    text += (entry.previous ? "1\t" : "0\t") + std::to_string(entry.content.size) + "\t" +
            Hex(entry.content.sum) + "\t" + entry.name + "\n";
  }
  return text + "end\n";
}

bool IsDecimal(const std::string& text) {
  return !text.empty() && text.size() <= 20 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

bool ReadNumber(const std::string& text, std::uint64_t& value) {
  if (!IsDecimal(text)) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

bool ReadHex(const std::string& text, std::uint64_t& value) {
  if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return false;
  }
  value = std::strtoull(text.c_str(), nullptr, 16);
  return true;
}

bool HasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A name the commit writes in its own folder: bare, not a list's, short enough for its hidden
// forms.
bool IsBareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         !HasControl(name) && name.rfind(kPrefix, 0) != 0 &&
         name.size() + sizeof kPrevious <= NAME_MAX;
}

// Another folder of the commit, as a list names it: relative, of names and "..".
bool IsRelativeFolder(const std::string& folder) {
  return !folder.empty() && folder.front() != '/' && folder.size() < PATH_MAX &&
         !HasControl(folder);
}

// The list's own name: ".quellix-<id>.commit", an id of letters, digits and '-'.
bool IsListName(const std::string& name) {
  const std::size_t prefix = sizeof kPrefix - 1;
  const std::size_t suffix = sizeof kSuffix - 1;
  if (name.size() <= prefix + suffix || name.rfind(kPrefix, 0) != 0 || !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string id = name.substr(prefix, name.size() - prefix - suffix);
  return id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz-") == std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));
      lines.emplace_back();  // no line end: not whole
      return lines;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
    fields.push_back(line.substr(from, tab - from));
    from = tab + 1;
  }
  fields.push_back(line.substr(from));
  return fields;
}

// False for any text that is not a whole list of the commit's own form.
bool Parse(const std::string& text, List& list) {
  const std::vector<std::string> lines = Lines(text);
  std::size_t at = 0;
  auto next = [&](std::string& line) {
    if (at >= lines.size()) return false;
    line = lines[at++];
    return true;
  };
  auto counted = [&](const char* word, std::uint64_t& count) {
    std::string line;
    const std::string prefix = std::string(word) + " ";
    return next(line) && line.rfind(prefix, 0) == 0 &&
           ReadNumber(line.substr(prefix.size()), count) && count <= lines.size();
  };
  std::string line;
  if (!next(line) || line != kTitle || !next(line)) return false;
  if (line != "forward" && line != "back") return false;
  list.back = line == "back";
  if (!next(line)) return false;
  if (line == "pending") {
    list.status = Status::kPending;
  } else if (line == "done") {
    list.status = Status::kDone;
  } else if (line == "mixed") {
    list.status = Status::kMixed;
  } else {
    return false;
  }
  if (!next(line) || line.rfind("head ", 0) != 0) return false;
  list.head = line.substr(5);
  std::uint64_t count = 0;
  if (!counted("folders", count)) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!next(line) || !IsRelativeFolder(line) || line == ".") return false;
    list.folders.push_back(line);
  }
  if (list.head != "." && std::find(list.folders.begin(), list.folders.end(), list.head) ==
                              list.folders.end()) {
    return false;
  }
  if (!counted("files", count) || count == 0) return false;
  std::set<std::string> names;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!next(line)) return false;
    const std::vector<std::string> fields = Fields(line);
    Entry entry;
    if (fields.size() != 4 || (fields[0] != "0" && fields[0] != "1") ||
        !ReadNumber(fields[1], entry.content.size) || !ReadHex(fields[2], entry.content.sum) ||
        !IsBareName(fields[3]) || !names.insert(fields[3]).second) {
      return false;
    }
    entry.previous = fields[0] == "1";
    entry.name = fields[3];
    list.entries.push_back(entry);
  }
  return next(line) && line == "end" && at == lines.size();
}

// What a list that is not of the commit's form seems to name, for the user to look at.
std::string NamedFiles(const std::string& text) {
  std::vector<std::string> names;
  std::size_t more = 0;
  for (const std::string& line : Lines(text)) {
    if (line.find('\t') == std::string::npos) continue;
    for (std::string field : Fields(line)) {
      if (field.empty() || field.find_first_not_of("0123456789abcdef-:.") == std::string::npos) {
        continue;
      }
      for (char& c : field) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      }
      if (names.size() < kNamesShown) {
        names.push_back(field.substr(0, 300));
      } else {
        ++more;
      }
    }
  }
  if (names.empty()) return "none that can be read";
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  if (more > 0) joined += " and " + std::to_string(more) + " more";
  return joined;
}

std::string Joined(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string joined;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    joined += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > kNamesShown) {
    joined += " and " + std::to_string(names.size() - kNamesShown) + " more";
  }
  return joined;
}

void ReportForeign(std::ostream& console, const std::string& path, const std::string& text) {
  console << "error reading " << path
          << "\nthe replacement list is damaged or not of the form this model writes: nothing it "
             "names was touched\nit names: "
          << NamedFiles(text) << "\ncheck that these files hold what you want to keep, then remove "
          << path << "\n";
}

// The list written whole under a name of its own and only then given its name, so a list under
// its name is whole as far as the process goes; durable, it and its name are then flushed to the
// disk. The descriptor, held open (and locked) by the commit, or -1.
int WriteList(const std::string& path, const std::string& text, bool durable,
              const ReplacementHook& halfWritten) {
  const std::string writing = path + kWritingSuffix;
  ::unlink(writing.c_str());
  const int descriptor =
      ::open(writing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (descriptor < 0) return -1;
  ::flock(descriptor, LOCK_EX | LOCK_NB);
  const std::size_t half = text.size() / 2;
  bool written = WriteAll(descriptor, text.data(), half);
  if (written && halfWritten) halfWritten(1);
  written = written && WriteAll(descriptor, text.data() + half, text.size() - half) &&
            std::rename(writing.c_str(), path.c_str()) == 0;
  // Flushed after the rename: the list and its name go to the disk in one commit of the file
  // system's journal (a list cut short by a power cut would be told, and nothing renamed yet).
  written = written && (!durable || ::fsync(descriptor) == 0 || errno == EINVAL);
  if (!written) {
    const int error = errno;
    ::unlink(writing.c_str());
    ::close(descriptor);
    errno = error;
    return -1;
  }
  if (durable) SyncFolder(FolderOf(path));
  return descriptor;
}

// ---- The commit of a live run ----------------------------------------------------------------

struct FolderKey {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FolderKey&) const = default;
};

struct Part {
  std::string folder;  // as the run spells it
  FolderKey key;
  std::string base;    // the folder's path that the relative names between folders start from
  int lock = -1;
  List list;
  int listDescriptor = -1;
};

struct Planned {
  bool replaces = false;  // a file stands at the target
  std::string target;
  std::string staged;
  std::string previous;
  std::string message;  // the run's name of the file
};

// An absolute path of folder to reckon the other folders from: its real path, or the working
// folder and the name where a folder above cannot be searched.
std::string BaseOf(const std::string& folder) {
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    std::string path(real);
    std::free(real);
    return path;
  }
  std::error_code error;
  const fs::path here = fs::current_path(error);
  return (error ? fs::path("/") / folder : here / folder).lexically_normal().string();
}

std::string Relative(const std::string& to, const std::string& from) {
  const std::string relative = fs::path(to).lexically_relative(from).string();
  return relative.empty() ? to : relative;
}

std::string ListId() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::ostringstream id;
  id << ::getpid() << "-" << std::hex << nanoseconds;
  return id.str();
}

void Release(std::vector<Part>& parts) {
  for (Part& part : parts) {
    if (part.listDescriptor >= 0) ::close(part.listDescriptor);
    if (part.lock >= 0) ::close(part.lock);
    part.listDescriptor = -1;
    part.lock = -1;
  }
}

void RemoveLists(const std::vector<Part>& parts, const std::string& name) {
  // The head last: while it is there, the commit is decided for the lists still left.
  for (std::size_t i = parts.size(); i-- > 0;) ::unlink(Join(parts[i].folder, name).c_str());
}

// ---- What a later run finds ------------------------------------------------------------------

// The text of the regular file open on descriptor; false when it is too long to be a list.
bool ReadText(int descriptor, std::string& text) {
  char buffer[1 << 14];
  for (;;) {
    const ssize_t read = ::read(descriptor, buffer, sizeof buffer);
    if (read < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (read == 0) return true;
    text.append(buffer, static_cast<std::size_t>(read));
    if (text.size() > kLargestList) return false;
  }
}

enum class Seen { kAbsent, kPending, kDone, kMixed, kForeign };

// A list of another folder of the commit, read and never acted on.
struct Peer {
  Seen seen = Seen::kAbsent;
  bool back = false;
  bool folderThere = false;
  std::string path;
};

Peer ReadPeer(const std::string& folder, const std::string& relative, const std::string& name) {
  Peer peer;
  const std::string peerFolder = Join(folder, relative);
  peer.path = Join(peerFolder, name);
  peer.folderThere = IsFolder(peerFolder);
  const int descriptor = OpenPlainFile(peer.path);
  if (descriptor < 0) {
    peer.seen = errno == ENOENT || errno == ENOTDIR ? Seen::kAbsent : Seen::kForeign;
    return peer;
  }
  std::string text;
  List list;
  const bool read = ReadText(descriptor, text);
  ::close(descriptor);
  if (!read || !Parse(text, list)) {
    peer.seen = Seen::kForeign;
    return peer;
  }
  peer.back = list.back;
  peer.seen = list.status == Status::kDone    ? Seen::kDone
              : list.status == Status::kMixed ? Seen::kMixed
                                              : Seen::kPending;
  return peer;
}

bool Rewrite(const std::string& path, const List& list) {
  const int descriptor = WriteList(path, Text(list), true, ReplacementHook{});
  if (descriptor < 0) return false;
  ::close(descriptor);
  return true;
}

std::string InFolder(const std::string& folder, const Entry& entry) {
  return Join(folder, entry.name);
}

// The new file has taken the entry's name: the staged file is gone and the name holds what it
// held (a new file equal to the previous one, still staged, counts as not replaced).
bool Replaced(const std::string& folder, const Entry& entry) {
  return !Holds(Join(folder, StagedName(entry.name)), entry.content) &&
         Holds(InFolder(folder, entry), entry.content);
}

// The names whose files could not be put back (the new file stays, no previous one is there).
std::vector<std::string> PutBackHere(const std::string& folder, const List& list) {
  std::vector<std::string> kept;
  for (const Entry& entry : list.entries) {
    const std::string target = InFolder(folder, entry);
    const std::string previous = Join(folder, PreviousName(entry.name));
    const std::string staged = Join(folder, StagedName(entry.name));
    const bool stagedHere = Holds(staged, entry.content);
    bool restored = true;
    if (!stagedHere && Holds(target, entry.content)) {
      if (entry.previous) {
        restored = IsRegular(previous) && std::rename(previous.c_str(), target.c_str()) == 0;
      } else {
        ::unlink(target.c_str());
      }
    } else if (entry.previous && !Exists(target) && IsRegular(previous)) {
      restored = std::rename(previous.c_str(), target.c_str()) == 0;
    }
    if (!restored) {
      kept.push_back(entry.name);
      continue;
    }
    if (stagedHere) ::unlink(staged.c_str());
    ::unlink(previous.c_str());
  }
  return kept;
}

void ReportMixed(std::ostream& console, const std::string& folder, const std::string& path,
                 const List& list, bool elsewhereNew) {
  std::vector<std::string> fresh;
  std::vector<std::string> before;
  for (const Entry& entry : list.entries) {
    (Replaced(folder, entry) ? fresh : before).push_back(InFolder(folder, entry));
  }
  console << "error reading " << path << "\nthe state in " << folder
          << " is mixed: files of the interrupted run: " << Joined(fresh)
          << "; files from before it: " << Joined(before);
  if (elsewhereNew) {
    console << "; the other folders of the replacement (" << Joined(list.folders)
            << ") hold files of the interrupted run";
  }
  console << "\ncheck which files you want to keep, then remove " << path << "\n";
}

// A list done in its folder goes once no other folder of its commit may still need it: once
// every other list is done or gone, or at once for a folder that took the new files and is not
// the head (whose presence tells the others that the commit was decided).
bool Settled(const std::string& folder, const std::string& name, const List& list) {
  if (list.folders.empty() || (!list.back && list.head != ".")) return true;
  for (const std::string& other : list.folders) {
    const Seen seen = ReadPeer(folder, other, name).seen;
    if (seen != Seen::kAbsent && seen != Seen::kDone) return false;
  }
  return true;
}

FolderState Settle(const std::string& folder, const std::string& name, const std::string& path,
                   List& list) {
  if (Settled(folder, name, list)) {
    ::unlink(path.c_str());
    return FolderState::kWhole;
  }
  if (list.status != Status::kDone) {
    list.status = Status::kDone;
    Rewrite(path, list);
  }
  return FolderState::kWaiting;
}

// Completes or puts back the files of the list at path in folder, which this run holds.
FolderState Act(std::ostream& console, const std::string& folder, const std::string& name,
                const std::string& path, List& list) {
  if (list.status == Status::kDone) return Settle(folder, name, path, list);
  if (list.status == Status::kMixed) {
    PutBackHere(folder, list);
    ReportMixed(console, folder, path, list, !list.folders.empty());
    return FolderState::kRefused;
  }
  std::vector<Peer> peers;
  bool back = list.back;
  for (const std::string& other : list.folders) {
    peers.push_back(ReadPeer(folder, other, name));
    const Seen seen = peers.back().seen;
    if ((seen == Seen::kPending || seen == Seen::kDone || seen == Seen::kMixed) &&
        peers.back().back) {
      back = true;
    }
  }
  if (!back && list.head != ".") {
    const Peer& head = peers[static_cast<std::size_t>(
        std::find(list.folders.begin(), list.folders.end(), list.head) - list.folders.begin())];
    if (head.seen == Seen::kForeign) {
      console << "error reading " << head.path
              << "\nthe replacement list is damaged or not of the form this model writes: "
                 "nothing it names was touched\ncheck that list and the files of "
              << folder << ", then remove " << path << " and " << head.path << "\n";
      return FolderState::kRefused;
    }
    if (head.seen == Seen::kAbsent) {
      // No head: the commit was never decided, and nothing was renamed, unless its folder is
      // not where it was (a folder moved or copied alone), where what this one holds decides.
      bool renamedHere = false;
      bool completable = true;
      for (const Entry& entry : list.entries) {
        const bool staged = Holds(Join(folder, StagedName(entry.name)), entry.content);
        const bool done = !staged && Holds(InFolder(folder, entry), entry.content);
        renamedHere = renamedHere || done;
        completable = completable && (staged || done);
      }
      back = head.folderThere ? !renamedHere : !(renamedHere || completable);
    }
  }
  console << (back ? "putting back the files an interrupted run was replacing in "
                   : "completing the replacement of the files an interrupted run left in ")
          << path << "\n";
  bool elsewhereNew = false;
  if (!back) {
    std::vector<std::pair<std::string, std::string>> renames;
    bool whole = true;
    for (const Entry& entry : list.entries) {
      const std::string staged = Join(folder, StagedName(entry.name));
      if (Holds(staged, entry.content)) {
        renames.emplace_back(staged, InFolder(folder, entry));
      } else if (!Holds(InFolder(folder, entry), entry.content)) {
        whole = false;
      }
    }
    for (const auto& [from, to] : renames) {
      whole = whole && std::rename(from.c_str(), to.c_str()) == 0;
    }
    if (whole) {
      SyncFolder(folder);
      for (const Entry& entry : list.entries) {
        ::unlink(Join(folder, PreviousName(entry.name)).c_str());
      }
      return Settle(folder, name, path, list);
    }
    // A staged file gone or changed: the previous files come back here, and the other folders
    // follow, unless one of them took the new files already.
    back = true;
    for (const Peer& peer : peers) {
      elsewhereNew = elsewhereNew || peer.seen == Seen::kAbsent ||
                     (peer.seen == Seen::kDone && !peer.back);
    }
    list.back = true;
    if (elsewhereNew) list.status = Status::kMixed;
    Rewrite(path, list);
  }
  const std::vector<std::string> kept = PutBackHere(folder, list);
  SyncFolder(folder);
  if (!kept.empty() || elsewhereNew) {
    if (list.status != Status::kMixed) {
      list.status = Status::kMixed;
      Rewrite(path, list);
    }
    ReportMixed(console, folder, path, list, elsewhereNew);
    return FolderState::kRefused;
  }
  list.back = true;
  return Settle(folder, name, path, list);
}

FolderState Worse(FolderState a, FolderState b) {
  auto rank = [](FolderState state) {
    switch (state) {
      case FolderState::kRefused:
        return 3;
      case FolderState::kBeingReplaced:
        return 2;
      case FolderState::kWaiting:
        return 1;
      case FolderState::kWhole:
        break;
    }
    return 0;
  };
  return rank(a) >= rank(b) ? a : b;
}

FolderState RecoverList(std::ostream& console, const std::string& folder,
                        const std::string& name, bool inspectOnly) {
  const std::string path = Join(folder, name);
  const int descriptor = OpenPlainFile(path);
  if (descriptor < 0) {
    if (errno == ENOENT) return FolderState::kWhole;
    ReportForeign(console, path, "");
    return FolderState::kRefused;
  }
  // A list its commit still holds: only where the folder itself could not be locked.
  if (!inspectOnly && ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    ::close(descriptor);
    return FolderState::kBeingReplaced;
  }
  std::string text;
  List list;
  FolderState state = FolderState::kRefused;
  const bool read = ReadText(descriptor, text);
  if (!read || !IsListName(name) || !Parse(text, list)) {
    ReportForeign(console, path, text);
  } else if (inspectOnly) {
    // A list done here that may go now, or one still to act on, needs the folder alone.
    const bool waits = list.status == Status::kDone && !Settled(folder, name, list);
    state = waits ? FolderState::kWaiting : FolderState::kBeingReplaced;
  } else {
    state = Act(console, folder, name, path, list);
  }
  ::close(descriptor);
  return state;
}

// ".<name>.<pid>.new", the start-up grid of the run pid: its process id.
bool StartUpGridOf(const std::string& name, pid_t& process) {
  if (name.size() < 7 || name.front() != '.' || !name.ends_with(kWritingSuffix)) return false;
  const std::string stem = name.substr(0, name.size() - (sizeof kWritingSuffix - 1));
  const std::size_t dot = stem.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || !IsDecimal(stem.substr(dot + 1)) ||
      stem.size() - dot > 10) {
    return false;
  }
  process = static_cast<pid_t>(std::strtol(stem.c_str() + dot + 1, nullptr, 10));
  return process > 0;
}

// How this run holds a folder it visits: alone, shared with other readers, or not at all (a file
// system without locks, where each list is taken on its own).
enum class Hold { kExclusive, kShared, kNone };

// The lists in folder and what killed runs left beside them: acted on and removed, or, held
// shared, only looked at: kBeingReplaced then says that there is work that needs the folder
// alone.
FolderState Visit(std::ostream& console, const std::string& folder, Hold hold) {
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return FolderState::kWhole;
  std::vector<std::string> lists;
  std::vector<std::string> leftovers;
  const std::string writing = std::string(kSuffix) + kWritingSuffix;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.rfind(kPrefix, 0) == 0) {
      if (name.ends_with(kSuffix)) {
        lists.push_back(name);
      } else if (name.ends_with(writing) && hold != Hold::kNone) {
        leftovers.push_back(name);  // a list whose run was killed writing it
      }
      continue;
    }
    pid_t process = 0;
    if (StartUpGridOf(name, process) && process != ::getpid() && ::kill(process, 0) != 0 &&
        errno == ESRCH && IsRegular(Join(folder, name))) {
      leftovers.push_back(name);
    }
  }
  ::closedir(directory);
  const bool inspectOnly = hold == Hold::kShared;
  if (inspectOnly && !leftovers.empty()) return FolderState::kBeingReplaced;
  for (const std::string& name : leftovers) ::unlink(Join(folder, name).c_str());
  std::sort(lists.begin(), lists.end());
  FolderState state = FolderState::kWhole;
  for (const std::string& name : lists) {
    state = Worse(state, RecoverList(console, folder, name, inspectOnly));
  }
  return state;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string HiddenBeside(const std::string& target, const std::string& suffix) {
  const std::size_t slash = target.find_last_of('/');
  if (slash == std::string::npos) return "." + target + suffix;
  return target.substr(0, slash + 1) + "." + target.substr(slash + 1) + suffix;
}

bool ReplaceAll(std::ostream& console, const std::vector<ReplacedFile>& files,
                const ReplacementHook& hook, OnRecovery onRecovery, bool durable) {
  if (files.empty()) return true;
  std::vector<Part> parts;
  std::vector<Planned> planned;
  struct Flushing {
    int descriptor;
    bool own;  // opened here, closed here
    std::string path;
  };
  std::vector<Flushing> flushing;
  auto CloseFlushing = [&] {
    for (const Flushing& file : flushing) {
      if (file.own) ::close(file.descriptor);
    }
    flushing.clear();
  };
  auto fail = [&](const std::string& path, int error) {
    CloseFlushing();
    console << "error closing " << path << "\n" << std::strerror(error) << "\n";
    Release(parts);
    return false;
  };
  std::map<std::string, std::size_t> spelled;  // a folder's spellings, each looked at once
  for (const ReplacedFile& file : files) {
    const std::string folder = FolderOf(file.target);
    auto known = spelled.find(folder);
    if (known == spelled.end()) {
      struct stat status {};
      if (::stat(folder.c_str(), &status) != 0) return fail(file.path, errno);
      const FolderKey key{status.st_dev, status.st_ino};
      std::size_t index = 0;
      while (index < parts.size() && parts[index].key != key) ++index;
      if (index == parts.size()) {
        parts.push_back(Part{});
        parts.back().folder = folder;
        parts.back().key = key;
      }
      known = spelled.emplace(folder, index).first;
    }
    const std::size_t index = known->second;
    const std::string name = file.target.substr(file.target.find_last_of('/') + 1);
    List& list = parts[index].list;
    if (std::any_of(list.entries.begin(), list.entries.end(),
                    [&](const Entry& entry) { return entry.name == name; })) {
      continue;  // one file named twice
    }
    // Read back whole: its checksum is what a later run recognises it by.
    const int descriptor = file.descriptor >= 0 ? file.descriptor : OpenPlainFile(file.staged);
    Entry entry;
    entry.name = name;
    entry.previous = IsRegular(file.target);
    const bool ready =
        descriptor >= 0 &&
        (file.mode < 0 || ::fchmod(descriptor, static_cast<mode_t>(file.mode)) == 0) &&
        SumOf(descriptor, entry.content);
    const int error = errno;
    if (descriptor >= 0) {
      flushing.push_back({descriptor, descriptor != file.descriptor, file.path});
      // Every file on its way to the disk before the first is waited for: one journal commit
      // takes them together.
      if (ready && durable) StartWriteBack(descriptor);
    }
    if (!ready) return fail(file.path, error);
    list.entries.push_back(entry);
    planned.push_back(
        {entry.previous, file.target, file.staged, HiddenBeside(file.target, kPrevious), file.path});
  }
  // Held exclusively, in one order for every run, so two commits never wait on each other.
  std::vector<std::size_t> order(parts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return parts[a].key < parts[b].key; });
  for (const std::size_t i : order) {
    parts[i].lock = ::open(parts[i].folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parts[i].lock >= 0) LockFolder(parts[i].lock, LOCK_EX);
  }
  if (parts.size() > 1) {
    for (Part& part : parts) part.base = BaseOf(part.folder);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    List& list = parts[i].list;
    list.back = onRecovery == OnRecovery::kPutBack;
    list.head = i == 0 ? std::string(".") : Relative(parts[0].base, parts[i].base);
    for (std::size_t j = 0; j < parts.size(); ++j) {
      if (j != i) list.folders.push_back(Relative(parts[j].base, parts[i].base));
    }
  }
  const std::string name = kPrefix + ListId() + kSuffix;
  auto failWriting = [&](const std::string& path, const char* what = "error opening ") {
    const int error = errno;
    CloseFlushing();
    console << what << path << "\n" << std::strerror(error) << "\n";
    // The head first: without it the others are known undecided.
    for (const Part& part : parts) ::unlink(Join(part.folder, name).c_str());
    Release(parts);
    return false;
  };
  // The other folders' lists first, flushed with the staged files; the head's last, its name
  // the commit's decision.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string path = Join(parts[i].folder, name);
    parts[i].listDescriptor = WriteList(path, Text(parts[i].list), false, ReplacementHook{});
    if (parts[i].listDescriptor < 0) return failWriting(path);
    flushing.push_back({parts[i].listDescriptor, false, path});
    if (durable) StartWriteBack(parts[i].listDescriptor);
  }
  if (durable) {
    // Every file's data first, then their names and sizes: the first flush commits the file
    // system's journal for all of them, and the others find little left to do.
    for (const Flushing& file : flushing) WaitForWriteBack(file.descriptor);
    for (const Flushing& file : flushing) {
      if (::fsync(file.descriptor) != 0 && errno != EINVAL) {
        return failWriting(file.path, "error closing ");
      }
    }
    for (std::size_t i = 1; i < parts.size(); ++i) SyncFolder(parts[i].folder);
  }
  CloseFlushing();
  {
    const std::string path = Join(parts[0].folder, name);
    parts[0].listDescriptor = WriteList(path, Text(parts[0].list), durable, hook);
    if (parts[0].listDescriptor < 0) return failWriting(path);
  }
  // Every file replaced gets a second link before the first rename; a failure here puts nothing
  // in place (the head goes first, so the other lists are known undecided).
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const Planned& file = planned[i];
    if (!file.replaces) continue;
    if (::link(file.target.c_str(), file.previous.c_str()) == 0) continue;
    // A second link left by an older commit is no previous file of this one.
    if (errno == EEXIST && ::unlink(file.previous.c_str()) == 0 &&
        ::link(file.target.c_str(), file.previous.c_str()) == 0) {
      continue;
    }
    int error = errno;
    // A file system without hard links keeps a copy instead.
    std::error_code copyError;
    if ((error == EPERM || error == EOPNOTSUPP || error == EMLINK) &&
        fs::copy_file(file.target, file.previous, copyError)) {
      continue;
    }
    if (copyError) error = copyError.value();
    for (const Part& part : parts) ::unlink(Join(part.folder, name).c_str());
    for (std::size_t made = 0; made <= i; ++made) ::unlink(planned[made].previous.c_str());
    return fail(file.message, error);
  }
  if (hook) hook(2);
  std::size_t renamed = 0;
  int error = 0;
  for (; renamed < planned.size(); ++renamed) {
    if (std::rename(planned[renamed].staged.c_str(), planned[renamed].target.c_str()) != 0) {
      error = errno;
      break;
    }
    if (hook) hook(2 + renamed + 1);
  }
  if (renamed == planned.size()) {
    if (durable) {
      for (const Part& part : parts) SyncFolder(part.folder);
    }
    for (const Planned& file : planned) ::unlink(file.previous.c_str());
    RemoveLists(parts, name);
    Release(parts);
    return true;
  }
  console << "error closing " << planned[renamed].message << "\n" << std::strerror(error) << "\n";
  // From here on a kill puts the files back: the head first, then the others.
  for (Part& part : parts) {
    part.list.back = true;
    const int descriptor =
        WriteList(Join(part.folder, name), Text(part.list), durable, ReplacementHook{});
    if (descriptor >= 0) {
      ::close(part.listDescriptor);
      part.listDescriptor = descriptor;
    }
  }
  if (hook) hook(kPuttingBack);
  bool whole = true;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const Planned& file = planned[i];
    if (i < renamed) {
      const bool restored = Exists(file.previous)
                                ? std::rename(file.previous.c_str(), file.target.c_str()) == 0
                                : ::unlink(file.target.c_str()) == 0;
      whole = whole && restored;
    } else {
      ::unlink(file.previous.c_str());
      ::unlink(file.staged.c_str());
    }
    if (hook) hook(kPuttingBack + i + 1);
  }
  if (durable) {
    for (const Part& part : parts) SyncFolder(part.folder);
  }
  if (whole) {
    RemoveLists(parts, name);
  } else {
    console << "error: the previous files of " << parts.front().folder
            << " could not all be put back\n";
  }
  Release(parts);
  return false;
}

FolderState RecoverReplacements(std::ostream& console, const std::string& folder, int* held) {
  if (held != nullptr) *held = -1;
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return FolderState::kWhole;
  auto finish = [&](FolderState state) {
    console << std::flush;
    const bool keep = held != nullptr &&
                      (state == FolderState::kWhole || state == FolderState::kWaiting);
    if (keep) {
      *held = descriptor;
    } else {
      ::close(descriptor);
    }
    return state;
  };
  // Held alone only where there is work: runs that start side by side only read.
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  for (;;) {
    if (::flock(descriptor, LOCK_SH | LOCK_NB) == 0) {
      const FolderState seen = Visit(console, folder, Hold::kShared);
      if (seen != FolderState::kBeingReplaced) return finish(seen);
      if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        const FolderState state = Visit(console, folder, Hold::kExclusive);
        // Held shared from here; a commit that took the folder meanwhile is waited for.
        if (state == FolderState::kRefused || held == nullptr ||
            ::flock(descriptor, LOCK_SH | LOCK_NB) == 0) {
          return finish(state);
        }
      } else {
        ::flock(descriptor, LOCK_UN);
      }
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      return finish(Visit(console, folder, Hold::kNone));
    }
    // A commit under way, or another run completing what a killed one left: waited for.
    if (std::chrono::steady_clock::now() > deadline || TerminationRequested()) {
      return finish(FolderState::kBeingReplaced);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quellix
