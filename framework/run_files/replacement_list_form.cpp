#include "framework/run_files/replacement_list_form.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <utility>

namespace quellix::list_form {

namespace {

namespace fs = std::filesystem;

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

// The lines of a text one after the other; only whole lines (a last one without its end is not).
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    const std::size_t end = text_.find('\n', at_);
    if (at_ >= text_.size() || end == std::string_view::npos) return false;
    line = text_.substr(at_, end - at_);
    at_ = end + 1;
    return true;
  }
  bool AtEnd() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};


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

bool ReadNumber(std::string_view text, std::uint64_t& value) {
  if (!IsDecimal(text)) return false;
  const std::string digits(text);
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(digits.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

bool ReadHex(std::string_view text, std::uint64_t& value) {
  if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return false;
  }
  value = std::strtoull(std::string(text).c_str(), nullptr, 16);
  return true;
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A name the commit writes in its own folder: bare, not a list's, short enough for its hidden
// forms.
bool IsBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !HasControl(name) && name.rfind(kPrefix, 0) != 0 &&
         name.size() + sizeof kPrevious <= NAME_MAX;
}

// Another folder of the commit as its lists compare it: no "." steps, no ending '/'.
std::string Normal(const std::string& folder) {
  std::string normal = fs::path(folder).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal.empty() ? "." : normal;
}

// Another folder of the commit, as a list names it: relative, of names and "..", and not the
// list's own folder however spelled.
bool IsRelativeFolder(const std::string& folder) {
  return !folder.empty() && folder.front() != '/' && folder.size() < PATH_MAX &&
         !HasControl(folder) && Normal(folder) != ".";
}

// The fields of a line between tabs.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t from = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string_view::npos;
       tab = line.find('\t', from)) {
    fields.push_back(line.substr(from, tab - from));
    from = tab + 1;
  }
  fields.push_back(line.substr(from));
  return fields;
}

// One file's line: "<replaces>\t<size>\t<sum>[\t<previous size>\t<previous sum>]\t<name>".
bool ParseEntry(std::string_view line, bool withPrevious, Entry& entry) {
  const std::vector<std::string_view> fields = Fields(line);
  if (fields.size() != (withPrevious ? 6u : 4u) || (fields[0] != "0" && fields[0] != "1") ||
      !ReadNumber(fields[1], entry.content.size) || !ReadHex(fields[2], entry.content.sum) ||
      !IsBareName(fields.back())) {
    return false;
  }
  entry.previous = fields[0] == "1";
  entry.name = std::string(fields.back());
  if (!withPrevious) return true;
  if (fields[3] == kUnknown && fields[4] == kUnknown) return true;
  entry.beforeKnown = entry.previous && ReadNumber(fields[3], entry.before.size) &&
                      ReadHex(fields[4], entry.before.sum);
  return entry.beforeKnown;
}

// What a list that is not of the commit's form seems to name, for the user to look at.
std::string NamedFiles(std::string_view text) {
  std::vector<std::string> names;
  std::size_t more = 0;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(from, end - from);
    from = end + 1;
    if (line.find('\t') == std::string_view::npos) continue;
    for (std::string_view field : Fields(line)) {
      if (field.empty() || field.find_first_not_of("0123456789abcdef-:.") == std::string::npos) {
        continue;
      }
      if (names.size() >= kNamesShown) {
        ++more;
        continue;
      }
      std::string shown(field.substr(0, 300));
      for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      }
      names.push_back(std::move(shown));
    }
  }
  if (names.empty()) return "none that can be read";
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  if (more > 0) joined += " and " + std::to_string(more) + " more";
  return joined;
}

std::string UserName(uid_t user) { return "the user with id " + std::to_string(user); }

}  // namespace

// ---- What a file holds: its size and a checksum of its bytes --------------------------------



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

// ---- Small file-system helpers ----------------------------------------------------------------

bool OfThisUser(const struct stat& status) { return status.st_uid == ::geteuid(); }


// A regular file (of this run's user), opened without following a link; -1 with errno otherwise.
int OpenPlainFile(const std::string& path, Owner owner) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return -1;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
      (owner == Owner::kThisUser && !OfThisUser(status))) {
    ::close(descriptor);
    errno = EINVAL;
    return -1;
  }
  return descriptor;
}

// What the regular file at path holds, when its size is one of the sizes asked for (any size
// when none is given): a file of another size is not read.
std::optional<Content> ContentOf(const std::string& path,
                                 std::initializer_list<std::uint64_t> sizes, Owner owner) {
  const int descriptor = OpenPlainFile(path, owner);
  if (descriptor < 0) return std::nullopt;
  struct stat status {};
  std::optional<Content> content;
  const auto size =
      static_cast<std::uint64_t>(::fstat(descriptor, &status) == 0 ? status.st_size : 0);
  if (sizes.size() == 0 || std::find(sizes.begin(), sizes.end(), size) != sizes.end()) {
    Content read;
    if (SumOf(descriptor, read)) content = read;
  }
  ::close(descriptor);
  return content;
}

bool Holds(const std::string& path, const Content& content) {
  return ContentOf(path, {content.size}) == content;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

bool IsOwnRegular(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && OfThisUser(status);
}

// Removes a file of this user (never another user's, nor a folder).
void RemoveOwn(const std::string& path) {
  if (IsOwnRegular(path)) ::unlink(path.c_str());
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}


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

// ---- The list --------------------------------------------------------------------------------




std::string Text(const List& list) {
  std::string text = std::string(kTitle) + "\n" + (list.back ? "back" : "forward") + "\n" +
                     StatusWord(list.status) + "\n" + "head " + list.head + "\n" + "folders " +
                     std::to_string(list.folders.size()) + "\n";
  for (const std::string& folder : list.folders) text += folder + "\n";
  text += "files " + std::to_string(list.entries.size()) + "\n";
  for (const Entry& entry : list.entries) {
    const bool known = entry.previous && entry.beforeKnown;
    text += (entry.previous ? "1\t" : "0\t") + std::to_string(entry.content.size) + "\t" +
            Hex(entry.content.sum) + "\t" +
            (known ? std::to_string(entry.before.size) + "\t" + Hex(entry.before.sum)
                   : std::string(kUnknown) + "\t" + kUnknown) +
            "\t" + entry.name + "\n";
  }
  return text + "end\n";
}

bool IsDecimal(std::string_view text) {
  return !text.empty() && text.size() <= 20 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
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

// The process that wrote the list: the id begins with its number.
pid_t ProcessOfList(const std::string& name) {
  const std::size_t from = sizeof kPrefix - 1;
  const std::size_t dash = name.find('-', from);
  if (dash == std::string::npos || !IsDecimal(std::string_view(name).substr(from, dash - from)) ||
      dash - from > 9) {
    return 0;
  }
  return static_cast<pid_t>(std::strtol(name.c_str() + from, nullptr, 10));
}

bool ProcessIsThere(pid_t process) {
  return process > 0 && (::kill(process, 0) == 0 || errno == EPERM);
}

namespace {

// When the process started, in seconds since 1970 (from the kernel's process table); -1 where it
// cannot be told.
double StartOfProcess(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The fields after the command's parenthesis: state is the 3rd field, start time the 22nd.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return -1;
  std::ifstream system("/proc/stat");
  std::string word;
  long long boot = -1;
  while (system >> word) {
    if (word == "btime") {
      system >> boot;
      break;
    }
  }
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (boot < 0 || perSecond <= 0) return -1;
  return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(perSecond);
}

}  // namespace

bool WriterIsThere(const std::string& name) {
  const pid_t process = ProcessOfList(name);
  if (process == ::getpid() || !ProcessIsThere(process)) return false;
  // A process of that number that started after the list was written is another one.
  const std::size_t from = name.find('-', sizeof kPrefix - 1);
  const std::size_t to = name.find('.', from);
  const std::string hex = from == std::string::npos ? "" : name.substr(from + 1, to - from - 1);
  const double started = StartOfProcess(process);
  if (hex.empty() || hex.size() > 16 || started < 0 ||
      hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return true;
  }
  const double written = static_cast<double>(std::strtoull(hex.c_str(), nullptr, 16)) * 1e-9;
  return started <= written + 2;
}


// False for any text that is not a whole list of the commit's own form.
bool Parse(std::string_view text, List& list) {
  Lines lines(text);
  std::string_view line;
  auto counted = [&](std::string_view word, std::uint64_t& count) {
    return lines.Next(line) && line.size() > word.size() && line.substr(0, word.size()) == word &&
           line[word.size()] == ' ' && ReadNumber(line.substr(word.size() + 1), count) &&
           count <= text.size();
  };
  if (!lines.Next(line) || (line != kTitle && line != kTitleWithoutPrevious)) return false;
  const bool withPrevious = line == kTitle;
  if (!lines.Next(line) || (line != "forward" && line != "back")) return false;
  list.back = line == "back";
  if (!lines.Next(line)) return false;
  if (line == "pending") {
    list.status = Status::kPending;
  } else if (line == "done") {
    list.status = Status::kDone;
  } else if (line == "mixed") {
    list.status = Status::kMixed;
  } else {
    return false;
  }
  if (!lines.Next(line) || line.substr(0, 5) != "head ") return false;
  list.head = std::string(line.substr(5));
  std::uint64_t count = 0;
  if (!counted("folders", count)) return false;
  std::set<std::string> spelled;  // each folder once, however written
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!lines.Next(line)) return false;
    std::string folder(line);
    if (!IsRelativeFolder(folder) || !spelled.insert(Normal(folder)).second) return false;
    list.folders.push_back(std::move(folder));
  }
  if (list.head != "." && std::find(list.folders.begin(), list.folders.end(), list.head) ==
                              list.folders.end()) {
    return false;
  }
  if (!counted("files", count) || count == 0) return false;
  std::set<std::string> names;
  for (std::uint64_t i = 0; i < count; ++i) {
    Entry entry;
    if (!lines.Next(line) || !ParseEntry(line, withPrevious, entry) ||
        !names.insert(entry.name).second) {
      return false;
    }
    list.entries.push_back(std::move(entry));
  }
  return lines.Next(line) && line == "end" && lines.AtEnd();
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

void ReportForeign(std::ostream& console, const std::string& path, std::string_view text) {
  console << "error reading " << path
          << "\nthe replacement list is damaged or not of the form this model writes: nothing it "
             "names was touched\nit names: "
          << NamedFiles(text) << "\ncheck that these files hold what you want to keep, then remove "
          << path << "\n";
}

void ReportOtherUser(std::ostream& console, const std::string& path, uid_t owner,
                     std::string_view text) {
  console << "error reading " << path << "\nthe replacement list belongs to " << UserName(owner)
          << ", not to the user of this run: nothing it names was touched\nit names: "
          << NamedFiles(text) << "\ncheck that these files hold what you want to keep, then have "
          << "that user remove " << path << "\n";
}

// The list written whole under a name of its own and only then given its name, so a list under
// its name is whole as far as the process goes; durable, it and its name are then flushed to the
// disk. The descriptor, held open (and locked) by the commit, or -1.
int WriteList(const std::string& path, const std::string& text, bool durable,
              const ReplacementHook& halfWritten) {
  const std::string writing = path + kWritingSuffix;
  RemoveOwn(writing);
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

}  // namespace quellix::list_form
