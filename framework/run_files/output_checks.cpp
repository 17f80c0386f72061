#include "framework/run_files/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>

#include "framework/run_files/file_handle.h"
#include "framework/run_files/replacement_list.h"
#include "framework/run_files/interrupt.h"

namespace quellix {

namespace {

// The folder that gets file exists and takes new files, and file is no folder.
void CheckFolderOf(std::ostream& console, const std::string& path, const std::string& file,
                   int code) {
  const std::string folder = FolderOf(file);
  struct stat status {};
  int error = 0;
  if (::stat(folder.c_str(), &status) != 0) {
    error = errno;
  } else if (!S_ISDIR(status.st_mode)) {
    error = ENOTDIR;
  } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    error = errno;
  } else if (::stat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    error = EISDIR;
  }
  if (error == 0) return;
  console << "error opening " << path << "\n" << SystemReason(error) << "\n" << std::flush;
  throw code;
}

// Hard links to the files of other users are refused (the kernel's protected_hardlinks, on
// unless it says 0).
bool LinksToOthersFilesRefused() {
  FileHandle setting(std::fopen("/proc/sys/fs/protected_hardlinks", "r"));
  return !setting || std::fgetc(setting.get()) != '0';
}

// The commit keeps what the regular file target holds under a second link (a copy where no link
// can be made) and renames the new file over it: why it could not for a file of another user,
// or empty. A run of a privileged user can do both.
std::string WhyNotReplaceable(const std::string& target, const struct stat& present) {
  const uid_t user = ::geteuid();
  if (present.st_uid == user || user == 0) return {};
  const std::string owner = "the file belongs to the user with id " + std::to_string(present.st_uid);
  const int unreadable =
      ::faccessat(AT_FDCWD, target.c_str(), R_OK, AT_EACCESS) != 0 ? errno : 0;
  if (unreadable != 0 && LinksToOthersFilesRefused()) {
    return SystemReason(unreadable) + ": " + owner +
           ", and this run can neither read nor link it to keep it while it puts the new one in "
           "its place";
  }
  struct stat folder {};
  const std::string folderPath = FolderOf(target);
  if (::stat(folderPath.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
      folder.st_uid != user) {
    return SystemReason(EPERM) + ": " + owner + ", and the folder " + folderPath +
           " (with the sticky bit) lets only its owner replace it";
  }
  return {};
}

}  // namespace

void CheckOutputFolder(std::ostream& console, const std::string& path, int code) {
  CheckFolderOf(console, path, path, code);
}

std::set<std::string> UnwritableFiles(const std::string& folder) {
  std::set<std::string> names;
  const std::string at = folder.empty() ? std::string(".") : folder;
  DIR* listing = ::opendir(at.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    struct stat status {};
    if (::fstatat(::dirfd(listing), name.c_str(), &status, 0) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    if (::faccessat(::dirfd(listing), name.c_str(), W_OK, AT_EACCESS) != 0) names.insert(name);
  }
  ::closedir(listing);
  return names;
}

void RefuseUnwritable(std::ostream& console, const std::string& path, int code) {
  const int error = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 ? errno : EACCES;
  console << "error opening " << path << "\n" << SystemReason(error);
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && status.st_uid != ::geteuid()) {
    console << ": the file belongs to the user with id " << status.st_uid;
  }
  console << "\n" << std::flush;
  throw code;
}

void CheckStateFileFolder(std::ostream& console, const std::string& path, int code) {
  const std::string target = ResolvedTarget(path);
  struct stat present {};
  const bool exists = ::stat(target.c_str(), &present) == 0;
  // A device or a FIFO is written in place: no file is made beside it.
  if (exists && !S_ISREG(present.st_mode) && !S_ISDIR(present.st_mode)) return;
  CheckFolderOf(console, path, target, code);
  if (exists && S_ISREG(present.st_mode)) {
    const std::string why = WhyNotReplaceable(target, present);
    if (!why.empty()) {
      console << "error opening " << path << "\n" << why << "\n" << std::flush;
      throw code;
    }
  }
  // A folder under a name the file takes while it is replaced would fail the commit at the end of
  // the run: an empty one of this user goes, any other ends the start.
  for (const char* suffix : {".staged", ".previous"}) {
    const std::string hidden = HiddenBeside(target, suffix);
    struct stat status {};
    if (::lstat(hidden.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    if (status.st_uid == ::geteuid() && ::rmdir(hidden.c_str()) == 0) continue;
    console << "error opening " << path << "\nthe folder " << hidden
            << " stands where the file is put while the run replaces it: move it away\n"
            << std::flush;
    throw code;
  }
}

}  // namespace quellix
