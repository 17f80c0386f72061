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
constexpr char kUndoSuffix[] = ".undo";  // the list rewritten to put the files back

struct Entry {
  bool previous = false;  // the target was a file before the replacement
  std::string target;
  std::string staged;
  std::string backup;  // a second link to the previous file while the renames go on
};

struct List {
  bool undo = false;
  std::vector<Entry> entries;
};

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

bool IsRegular(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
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
            entry.backup + "\n";
  }
  return text + "end\n";
}

// False for a list cut short (its run was killed while writing it, before the first rename).
bool Parse(const std::string& text, List& list) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kTitle || !std::getline(lines, line)) return false;
  if (line != "forward" && line != "undo") return false;
  list.undo = line == "undo";
  std::size_t count = 0;
  if (!std::getline(lines, line)) return false;
  try {
    count = std::stoul(line);
  } catch (...) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::getline(lines, line)) return false;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    fields.push_back(line.substr(from));
    if (fields.size() != 4 || (fields[0] != "0" && fields[0] != "1")) return false;
    list.entries.push_back({fields[0] == "1", fields[1], fields[2], fields[3]});
  }
  return std::getline(lines, line) && line == "end";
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

// The list written whole under path, on the disk with its folder entry, and locked on the
// descriptor returned (-1 with errno when it cannot be).
int WriteList(const std::string& path, const std::string& text, const ReplacementHook& hook) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return -1;
  ::flock(descriptor, LOCK_EX);
  const std::size_t half = text.size() / 2;
  bool written = WriteAll(descriptor, text.data(), half);
  if (written && hook) hook(1);
  written = written && WriteAll(descriptor, text.data() + half, text.size() - half) &&
            (::fsync(descriptor) == 0 || errno == EINVAL);
  if (!written) {
    const int error = errno;
    ::unlink(path.c_str());
    ::close(descriptor);
    errno = error;
    return -1;
  }
  SyncFolder(FolderOf(path));
  return descriptor;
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
    if (Exists(entry.staged) && std::rename(entry.staged.c_str(), entry.target.c_str()) != 0) {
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
    if (entry.previous) {
      // rename of a second link onto the first leaves both: the backup goes below.
      if (Exists(entry.backup) && std::rename(entry.backup.c_str(), entry.target.c_str()) != 0) {
        whole = false;
        continue;
      }
    } else if (!Exists(entry.staged) && IsRegular(entry.target)) {
      ::unlink(entry.target.c_str());
    }
    ::unlink(entry.staged.c_str());
    ::unlink(entry.backup.c_str());
  }
  SyncFolders(list);
  return whole;
}

// From here on a kill puts the files back rather than completes them. The descriptor that holds
// the new list locked, or -1.
int TurnToUndo(List& list, const std::string& path) {
  list.undo = true;
  const std::string undoPath = path + kUndoSuffix;
  const int descriptor = WriteList(undoPath, Text(list), nullptr);
  if (descriptor < 0) return -1;
  if (std::rename(undoPath.c_str(), path.c_str()) != 0) ::unlink(undoPath.c_str());
  SyncFolder(FolderOf(path));
  return descriptor;
}

void RemoveList(const std::string& path) {
  ::unlink(path.c_str());
  SyncFolder(FolderOf(path));
}

// Completes the list at path, or puts its files back.
bool Complete(std::ostream& console, List& list, const std::string& path,
              const std::vector<std::string>& names, const ReplacementHook& hook) {
  std::size_t failed = 0;
  if (!list.undo && Forward(list, failed, hook)) return true;
  int undoList = -1;
  if (!list.undo) {
    const int error = errno;
    console << "error closing " << names[failed] << "\n" << std::strerror(error) << "\n";
    undoList = TurnToUndo(list, path);
    if (hook) hook(kPuttingBack);
  }
  const bool putBack = Undo(list, hook);
  if (undoList >= 0) ::close(undoList);
  if (putBack) return true;
  console << "error: the previous files of " << path << " could not all be put back\n";
  return false;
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
  // Absolute names: the list is read in the working folder, the paths may lead anywhere.
  std::error_code error;
  const fs::path here = fs::current_path(error);
  auto absolute = [&](const std::string& name) {
    return fs::path(name).is_absolute() || error ? name : (here / name).string();
  };
  List list;
  std::vector<std::string> names;
  for (const ReplacedFile& file : files) {
    const std::string target = absolute(file.target);
    list.entries.push_back(
        {IsRegular(target), target, absolute(file.staged), HiddenBeside(target, ".previous")});
    names.push_back(file.path);
  }
  // A second link left by an older commit is no previous file of this one.
  for (const Entry& entry : list.entries) ::unlink(entry.backup.c_str());
  const std::string path = absolute(kPrefix + std::to_string(::getpid()) + kSuffix);
  const int descriptor = WriteList(path, Text(list), hook);
  if (descriptor < 0) {
    console << "error opening " << path << "\n" << std::strerror(errno) << "\n";
    return false;
  }
  if (hook) hook(2);
  const bool done = Complete(console, list, path, names, hook);
  if (done) RemoveList(path);
  ::close(descriptor);
  return done && !list.undo;
}

bool RecoverReplacements(std::ostream& console) {
  DIR* folder = ::opendir(".");
  if (folder == nullptr) return true;
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.rfind(kPrefix, 0) == 0 &&
        (name.ends_with(kSuffix) || name.ends_with(std::string(kSuffix) + kUndoSuffix))) {
      found.push_back(name);
    }
  }
  ::closedir(folder);
  bool whole = true;
  for (const std::string& name : found) {
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) continue;
    struct stat opened {}, named {};
    // A run still replacing holds its list; one that has just removed it leaves another file.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::fstat(descriptor, &opened) != 0 ||
        ::stat(name.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
      ::close(descriptor);
      continue;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t read = 0; (read = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(read));
    }
    List list;
    // A list cut short, or the undo list of a run killed before it took the list's place: no
    // rename was made under it.
    if (name.ends_with(kUndoSuffix) || !Parse(text, list)) {
      RemoveList(name);
      ::close(descriptor);
      continue;
    }
    console << "completing the replacement of the files an interrupted run left in " << name
            << "\n";
    std::vector<std::string> names;
    for (const Entry& entry : list.entries) names.push_back(entry.target);
    if (Complete(console, list, name, names, nullptr)) {
      RemoveList(name);
    } else {
      whole = false;
    }
    ::close(descriptor);
  }
  console << std::flush;
  return whole;
}

}  // namespace quellix
