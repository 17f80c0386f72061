// Replacing a set of files all or none, across folders, as a journal does.
//
// What a commit writes in every folder F that holds one of its files, all under names of fixed
// forms beside them:
//   .<name>.staged        the new file, written whole (and flushed) before any list exists
//   .<name>.previous      a second link to each file it replaces, while the renames go on
//   .quellix-<id>.commit  the list of F: the bare names of F's files, each with the size and a
//                         checksum of its new content and, where it replaces a file, of what that
//                         file held; the other folders of the commit, relative to F
// The lists of the other folders are written first and the head's (the first folder's) last:
// nothing is renamed before the head exists, and once it exists the commit is decided. The head
// goes last too: while a list waits for another folder of its commit, it stays, marked done.
//
// What a run trusts of a list it finds: nothing it cannot check.
// - Whose: a list acts only where the run's own user owns it, and renames or removes only files
//   of that user. A list of another user (a shared folder with the sticky bit) touches nothing.
// - Where: only the files of its own folder, by the fixed forms above. It reads the lists of its
//   commit's other folders only to learn whether their part is decided or done, and never
//   renames or removes there. Other folders that repeat, or lead back to the list's own folder,
//   are no commit's.
// - What: a staged file is recognised by its size and checksum, not by where it lies, so a
//   folder moved, copied or linked elsewhere is completed in place; a file that holds what it
//   held before the commit counts as put back, also where the new file is the same.
// - How much: a list larger than any commit writes is refused unread; the work of a recovery
//   grows with the size of its list and of its peers' lists, and a SIGTERM ends it between files
//   (what is left is taken up by the next run).
// A list that cannot rename every staged file of its folder puts the previous files back. A list
// of any other form is reported with the files it names and touches nothing; a folder whose
// files can be neither completed nor put back, or that was put back while another folder of its
// commit took the new files, is reported as mixed and its list kept. Either ends the run with 27.
//
// Who acts: a commit holds each of its folders exclusively (a lock on the folder) while it writes
// its lists and renames; it takes them all or, letting go of those it has, waits (30 s at most)
// for a reader to let one go. A run that reads a state holds its folder shared while it opens
// the folder's files (it reads them through those descriptors afterwards, whatever a commit
// renames), so that no commit replaces a file under it; the set-up is refused rather than read
// a folder once a file it read elsewhere has been replaced, since the commit that replaced it may
// have replaced files here too. A recovery holds the folder exclusively, so every list it finds
// there is one whose run has gone. Where a folder cannot be locked at all (a network file system
// without its lock service), a list is taken up once the process named in it has gone from this
// machine, and the files opened are checked to be the ones their names hold with no list of a
// live process beside them.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "framework/run_files/replacement_names.h"

namespace quellix {

struct ReplacedFile {
  std::string path;    // as the run names it, for its messages
  std::string target;  // the file replaced: path, or the file a symbolic link at path leads to
  std::string staged;  // written whole beside the target: HiddenBeside(target, ".staged")
  int mode = -1;       // given to the staged file before it takes its place (-1: as it is)
  int descriptor = -1;  // one the caller holds open on the staged file, readable, or -1
};

// How long a run waits for another run that holds a folder it needs: a commit under way where a
// start reads, a reader where a commit renames.
inline constexpr int kLongestWaitSeconds = 30;

// What a next run does with the files of a commit killed after its head was written.
enum class OnRecovery {
  kComplete,  // a state: the new files, which were whole before the lists, take their places
  kPutBack,   // the outputs of a set-up: the previous files come back
};

enum class Replaced {
  kAll,         // every staged file took its place
  kNone,        // a file could not be put in place: every target holds what it held before
  kFolderHeld,  // a folder stayed held by a reader (30 s, or until a SIGTERM): nothing renamed
};

// Renames every staged file onto its target. Each staged file, and each file it replaces, is read
// first (its checksum); with durable, the staged files and every list and folder go to the disk
// before the next step. kNone prints "error closing <path>\n<reason>\n"; kFolderHeld prints
// "error closing <path>\n" and why the folder could not be had.
Replaced ReplaceAll(std::ostream& console, const std::vector<ReplacedFile>& files,
                    const ReplacementHook& hook, OnRecovery onRecovery = OnRecovery::kComplete,
                    bool durable = true);

enum class FolderState {
  kWhole,          // nothing left to complete, or no folder there to read
  kWaiting,        // whole, with a list done here that waits for another folder of its commit
  kBeingReplaced,  // a live commit held the folder longer than a run waits (30 s)
  kStopped,        // a SIGTERM ended the wait or the recovery; the next run goes on with it
  kRefused,        // a list there is not of the commit's form, or the files are mixed (printed)
};

// The files of a folder that a set-up reads, opened while the folder was held shared: every
// regular file but those under the model's own forms (lists, staged, previous and temporary
// names), hidden ones too. What is read through them is what they held then, whatever a commit
// renames afterwards, so the folder is held for the moment of the opening only. A folder of more
// files than most stays held instead, through held, until the caller closes it.
struct OpenedFile {
  int descriptor = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool Is(const struct stat& status) const {
    return status.st_dev == device && status.st_ino == inode;
  }
};

struct FolderReading {
  std::size_t most = 0;              // files that may be kept open
  // Called while the folder is held: the first file the set-up read elsewhere that its name no
  // longer holds, or empty. A commit of another run that replaced it may have replaced files
  // here too, so the folder is then not read (kBeingReplaced, with why).
  std::function<std::string()> changedElsewhere;
  std::map<std::string, OpenedFile> files;
  int held = -1;
};

// Why a set-up reads no further file: changed, a file it read, has been replaced by another run
// since.
std::string ReplacedAfterReading(const std::string& changed);

// Completes, or puts back, what killed commits left in folder, and removes the temporary files
// of this user's runs that have gone (temporary_files.h); a commit under way there is waited
// for. With reading, a folder found whole has its files opened into *reading (the caller closes
// them). For kBeingReplaced and kStopped, *why (when given) is the line to print below "error
// opening <file>".
FolderState RecoverReplacements(std::ostream& console, const std::string& folder,
                                FolderReading* reading = nullptr, std::string* why = nullptr);

}  // namespace quellix
