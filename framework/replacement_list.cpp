#include "framework/replacement_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>

namespace quellix {

namespace {

namespace fs = std::filesystem;

constexpr char kTitle[] = "quellix replacement list";
constexpr char kPrefix[] = ".quellix-";
constexpr char kSuffix[] = ".commit";
constexpr char kWritingSuffix[] = ".new";  // a list until it is whole and locked
constexpr char kNoFile[] = "-";

struct Entry {
  bool previous = false;  // the target was a file before the replacement
  std::string target;
  std::string staged;
  std::string backup;    // a second link to the previous file while the renames go on
  std::string identity;  // of the staged file as the list was written, kNoFile when there was none
};

struct List {
  bool undo = false;
  std::vector<Entry> entries;
  // Where the list lies: the working folder of its run (the head, whose direction counts) first,
  // then every other folder that holds a target.
  std::vector<std::string> copies;
};

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

bool IsRegular(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         SameFile(first, second);
}

// The file and its last change: a file another run wrote under the same name since (a staged file
// of a later run, reused or new) has another.
std::string Identity(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return kNoFile;
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
         std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
}

// The staged file of this list is still there, not renamed yet.
bool OwnStagedPresent(const Entry& entry) {
  return entry.identity != kNoFile && Identity(entry.staged) == entry.identity;
}

std::string Canonical(const std::string& folder) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(folder, error);
  return error ? folder : canonical.string();
}

void SyncFolder(const std::string& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

void SyncFolders(const List& list) {
  std::set<std::string> folders;
  for (const Entry& entry : list.entries) folders.insert(FolderOf(entry.target));
  for (const std::string& folder : folders) SyncFolder(folder);
}

std::string Text(const List& list) {
  std::string text = std::string(kTitle) + "\n" + (list.undo ? "undo" : "forward") + "\n" +
                     std::to_string(list.entries.size()) + "\n";
  for (const Entry& entry : list.entries) {
    text += (entry.previous ? "1\t" : "0\t") + entry.target + "\t" + entry.staged + "\t" +
            entry.backup + "\t" + entry.identity + "\n";
  }
  text += std::to_string(list.copies.size()) + "\n";
  for (const std::string& copy : list.copies) text += copy + "\n";
  return text + "end\n";
}

bool ReadCount(std::istringstream& lines, std::size_t& count) {
  std::string line;
  if (!std::getline(lines, line) || line.empty() ||
      line.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  try {
    count = std::stoul(line);
  } catch (...) {
    return false;
  }
  return true;
}

// False for a text that is no whole list: a list takes its name only once it is whole, so that
// is damage.
bool Parse(const std::string& text, List& list) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kTitle || !std::getline(lines, line)) return false;
  if (line != "forward" && line != "undo") return false;
  list.undo = line == "undo";
  std::size_t count = 0;
  if (!ReadCount(lines, count)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::getline(lines, line)) return false;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    fields.push_back(line.substr(from));
    if (fields.size() != 5 || (fields[0] != "0" && fields[0] != "1")) return false;
    list.entries.push_back({fields[0] == "1", fields[1], fields[2], fields[3], fields[4]});
  }
  if (!ReadCount(lines, count) || count == 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::getline(lines, line) || line.empty()) return false;
    list.copies.push_back(line);
  }
  return std::getline(lines, line) && line == "end" && !std::getline(lines, line);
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

// The open descriptor names the file at path.
bool Names(int descriptor, const std::string& path) {
  struct stat opened {}, named {};
  return ::fstat(descriptor, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         SameFile(opened, named);
}

// The list written whole under a name of its own, locked, flushed to the disk and only then
// renamed to path, so a list under its name is always whole and held while its run lives. The
// locked descriptor, or -1 with errno.
int WriteList(const std::string& path, const std::string& text, const ReplacementHook& hook) {
  const std::string writing = path + kWritingSuffix;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int descriptor = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) return -1;
    // Only a run that removes what it takes for a killed run's leftover holds it, for a moment;
    // then the name is gone and the list is begun again.
    ::flock(descriptor, LOCK_EX);
    if (!Names(descriptor, writing)) {
      ::close(descriptor);
      continue;
    }
    const std::size_t half = text.size() / 2;
    bool written = ::ftruncate(descriptor, 0) == 0 && WriteAll(descriptor, text.data(), half);
    if (written && hook) hook(1);
    written = written && WriteAll(descriptor, text.data() + half, text.size() - half) &&
              (::fsync(descriptor) == 0 || errno == EINVAL) &&
              std::rename(writing.c_str(), path.c_str()) == 0;
    if (!written) {
      const int error = errno;
      ::unlink(writing.c_str());
      ::close(descriptor);
      errno = error;
      return -1;
    }
    SyncFolder(FolderOf(path));
    return descriptor;
  }
  errno = EAGAIN;
  return -1;
}

// The renames, from links to the previous files on; index and errno of a failing one.
bool Forward(const List& list, std::size_t& failed, const ReplacementHook& hook) {
  // No rename begins before every previous file has its second link, so a file already renamed
  // always has one to be put back from.
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const Entry& entry = list.entries[i];
    if (!entry.previous || Exists(entry.backup) || !IsRegular(entry.target)) continue;
    if (::link(entry.target.c_str(), entry.backup.c_str()) == 0) continue;
    std::error_code error;
    // A file system without hard links keeps a copy instead.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
      failed = i;
      return false;
    }
    if (!fs::copy_file(entry.target, entry.backup, error)) {
      failed = i;
      errno = error.value();
      return false;
    }
  }
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const Entry& entry = list.entries[i];
    // A staged file of another run under the name (this one's was renamed already) stays.
    if (OwnStagedPresent(entry) && std::rename(entry.staged.c_str(), entry.target.c_str()) != 0) {
      failed = i;
      return false;
    }
    if (hook) hook(2 + i + 1);
  }
  SyncFolders(list);
  for (const Entry& entry : list.entries) ::unlink(entry.backup.c_str());
  return true;
}

// Every target back to what it held before the list was written.
bool Undo(const List& list, const ReplacementHook& hook) {
  bool whole = true;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const Entry& entry = list.entries[i];
    if (hook && i > 0) hook(kPuttingBack + i);
    const bool stagedPresent = OwnStagedPresent(entry);
    if (entry.previous) {
      // rename of a second link onto the first leaves both: the backup goes below.
      if (Exists(entry.backup) && std::rename(entry.backup.c_str(), entry.target.c_str()) != 0) {
        whole = false;
        continue;
      }
    } else if (entry.identity != kNoFile && !stagedPresent && IsRegular(entry.target)) {
      ::unlink(entry.target.c_str());
    }
    if (stagedPresent) ::unlink(entry.staged.c_str());
    ::unlink(entry.backup.c_str());
  }
  SyncFolders(list);
  return whole;
}

// From here on a kill puts the files back rather than completes them: every copy, the head first,
// is rewritten. The descriptors that hold the new copies locked.
std::vector<int> TurnToUndo(List& list) {
  list.undo = true;
  std::vector<int> descriptors;
  for (const std::string& copy : list.copies) {
    const int descriptor = WriteList(copy, Text(list), nullptr);
    if (descriptor >= 0) descriptors.push_back(descriptor);
  }
  return descriptors;
}

void RemoveList(const std::string& path) {
  ::unlink(path.c_str());
  SyncFolder(FolderOf(path));
}

// The head last: while it is there, a copy left elsewhere is completed from it, and once it is
// gone, a copy left elsewhere is known to be done.
void RemoveCopies(const List& list) {
  for (std::size_t i = list.copies.size(); i-- > 0;) RemoveList(list.copies[i]);
}

void CloseAll(const std::vector<int>& descriptors) {
  for (const int descriptor : descriptors) ::close(descriptor);
}

// Completes the list, or puts its files back.
bool Complete(std::ostream& console, List& list, const std::vector<std::string>& names,
              const ReplacementHook& hook) {
  std::size_t failed = 0;
  if (!list.undo && Forward(list, failed, hook)) return true;
  std::vector<int> undoLists;
  if (!list.undo) {
    const int error = errno;
    console << "error closing " << names[failed] << "\n" << std::strerror(error) << "\n";
    undoLists = TurnToUndo(list);
    if (hook) hook(kPuttingBack);
  }
  const bool putBack = Undo(list, hook);
  CloseAll(undoLists);
  if (putBack) return true;
  console << "error: the previous files of " << list.copies.front()
          << " could not all be put back\n";
  return false;
}

// The list at path locked for this run, or -1: a run still replacing holds it, or one has just
// removed it and another file has the name.
int Take(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || !Names(descriptor, path)) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

std::string ReadAll(int descriptor) {
  std::string text;
  char buffer[4096];
  for (ssize_t read = 0; (read = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(read));
  }
  return text;
}

void Damaged(std::ostream& console, const std::string& path) {
  console << "error reading " << path
          << "\nthe replacement list is damaged: the files it names may be left partly "
             "replaced\n";
}

enum class Found { kToComplete, kNothingToDo, kDamaged };

// The list whose copy at path is open on descriptor, as its head (whose direction counts) holds
// it, the head locked in held too. Nothing to do when another run is at it, or when the head is
// gone from its folder: the head goes last, so its run or the run that completed it is done with
// the list, and the copy is removed. A head in a folder this run does not see (a path of another
// machine) leaves this copy to count.
Found ReadFound(std::ostream& console, const std::string& path, int descriptor, List& list,
                std::vector<int>& held) {
  if (!Parse(ReadAll(descriptor), list)) {
    Damaged(console, path);
    return Found::kDamaged;
  }
  const std::string head = list.copies.front();
  if (SameFile(head, path)) return Found::kToComplete;
  if (!Exists(head)) {
    if (!Exists(FolderOf(head))) return Found::kToComplete;
    RemoveList(path);
    return Found::kNothingToDo;
  }
  const int headDescriptor = Take(head);
  if (headDescriptor < 0) return Found::kNothingToDo;
  held.push_back(headDescriptor);
  list = List{};
  if (!Parse(ReadAll(headDescriptor), list)) {
    Damaged(console, head);
    return Found::kDamaged;
  }
  return Found::kToComplete;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

std::string HiddenBeside(const std::string& target, const std::string& suffix) {
  const fs::path path(target);
  std::string name = ".";
  name += path.filename().string();
  name += suffix;
  return (path.parent_path() / name).string();
}

bool ReplaceAll(std::ostream& console, const std::vector<ReplacedFile>& files,
                const ReplacementHook& hook) {
  if (files.empty()) return true;
  // Absolute names: the lists are read from other folders, the paths may lead anywhere.
  std::error_code error;
  const fs::path here = fs::current_path(error);
  auto absolute = [&](const std::string& name) {
    return fs::path(name).is_absolute() || error ? name : (here / name).string();
  };
  List list;
  std::vector<std::string> names;
  for (const ReplacedFile& file : files) {
    const std::string target = absolute(file.target);
    const std::string staged = absolute(file.staged);
    list.entries.push_back(
        {IsRegular(target), target, staged, HiddenBeside(target, ".previous"), Identity(staged)});
    names.push_back(file.path);
  }
  // A second link left by an older commit is no previous file of this one.
  for (const Entry& entry : list.entries) ::unlink(entry.backup.c_str());
  const std::string name = kPrefix + std::to_string(::getpid()) + kSuffix;
  list.copies.push_back(absolute(name));
  std::set<std::string> folders = {Canonical(FolderOf(list.copies.front()))};
  for (const Entry& entry : list.entries) {
    const std::string folder = Canonical(FolderOf(entry.target));
    if (folders.insert(folder).second) list.copies.push_back((fs::path(folder) / name).string());
  }
  const std::string text = Text(list);
  std::vector<int> descriptors;
  for (std::size_t i = 0; i < list.copies.size(); ++i) {
    const int descriptor = WriteList(list.copies[i], text, i == 0 ? hook : nullptr);
    if (descriptor < 0) {
      const int failure = errno;
      console << "error opening " << list.copies[i] << "\n" << std::strerror(failure) << "\n";
      for (std::size_t written = i; written-- > 0;) RemoveList(list.copies[written]);
      CloseAll(descriptors);
      return false;
    }
    descriptors.push_back(descriptor);
  }
  if (hook) hook(2);
  const bool done = Complete(console, list, names, hook);
  if (done) RemoveCopies(list);
  CloseAll(descriptors);
  return done && !list.undo;
}

bool RecoverReplacements(std::ostream& console, const std::string& folder) {
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return true;
  std::vector<std::string> found;
  const std::string writing = std::string(kSuffix) + kWritingSuffix;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.rfind(kPrefix, 0) == 0 && (name.ends_with(kSuffix) || name.ends_with(writing))) {
      found.push_back(folder == "." ? name : (fs::path(folder) / name).string());
    }
  }
  ::closedir(directory);
  bool whole = true;
  for (const std::string& path : found) {
    const int descriptor = Take(path);
    if (descriptor < 0) continue;
    std::vector<int> held = {descriptor};
    List list;
    if (path.ends_with(kWritingSuffix)) {
      // A list its run was killed writing: no rename was made under it.
      RemoveList(path);
    } else if (const Found state = ReadFound(console, path, descriptor, list, held);
               state == Found::kDamaged) {
      whole = false;
    } else if (state == Found::kToComplete) {
      console << "completing the replacement of the files an interrupted run left in " << path
              << "\n";
      std::vector<std::string> names;
      for (const Entry& entry : list.entries) names.push_back(entry.target);
      if (Complete(console, list, names, nullptr)) {
        RemoveCopies(list);
        if (Exists(path)) RemoveList(path);
      } else {
        whole = false;
      }
    }
    CloseAll(held);
  }
  console << std::flush;
  return whole;
}

}  // namespace quellix
