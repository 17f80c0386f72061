// Replacing a set of files all or none, across folders, as a journal does.
//
// What a commit writes in every folder F that holds one of its files, all under names of fixed
// forms beside them:
//   .<name>.staged        the new file, written whole (and flushed) before any list exists
//   .<name>.previous      a second link to each file it replaces, while the renames go on
//   .quellix-<id>.commit  the list of F: the bare names of F's files, each with the size and a
//                         checksum of its new content and whether it replaces a file, and the
//                         other folders of the commit, relative to F
// The lists of the other folders are written first and the head's (the first folder's) last:
// nothing is renamed before the head exists, and once it exists the commit is decided. The head
// goes last too: while a list waits for another folder of its commit, it stays, marked done.
//
// What a run trusts of a list it finds: nothing it cannot check. A list acts only on the files
// of its own folder, by the fixed forms above; it reads the lists of its commit's other folders
// only to learn whether their part is decided or done, and never renames or removes there. A
// staged file is recognised by its size and checksum, not by where it lies, so a folder moved,
// copied or linked elsewhere is completed in place. A list that cannot rename every staged file
// of its folder puts the previous files back. A list of any other form is reported with the files
// it names and touches nothing; a folder whose files can be neither completed nor put back, or
// that was put back while another folder of its commit took the new files, is reported as mixed
// and its list kept. Either ends the run with 27.
//
// Who acts: a commit holds each of its folders exclusively (a lock on the folder) while it writes
// its lists and renames; a run that reads a state holds its folders shared, so that no commit
// replaces files under it; a recovery holds the folder exclusively, so every list it finds there
// is one whose run has gone.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace quellix {

struct ReplacedFile {
  std::string path;    // as the run names it, for its messages
  std::string target;  // the file replaced: path, or the file a symbolic link at path leads to
  std::string staged;  // written whole beside the target: HiddenBeside(target, ".staged")
  int mode = -1;       // given to the staged file before it takes its place (-1: as it is)
  int descriptor = -1;  // one the caller holds open on the staged file, readable, or -1
};

// The folder of path ("." for a bare name).
std::string FolderOf(const std::string& path);
// A hidden name beside target: ".<name><suffix>" in its folder.
std::string HiddenBeside(const std::string& target, const std::string& suffix);

// The instants of a replacement a test can stop it at: 1 with the head half written (the other
// folders' lists whole), 2 with every list on the disk, 2 + i after the i-th rename; after a
// rename failed, kPuttingBack with the lists turned to putting the files back, kPuttingBack + i
// after the i-th file put back.
using ReplacementHook = std::function<void(std::size_t instant)>;
inline constexpr std::size_t kPuttingBack = 1000;

// What a next run does with the files of a commit killed after its head was written.
enum class OnRecovery {
  kComplete,  // a state: the new files, which were whole before the lists, take their places
  kPutBack,   // the outputs of a set-up: the previous files come back
};

// Renames every staged file onto its target. Each staged file is read back first (its checksum);
// with durable, it and every list and folder go to the disk before the next step. False when not
// every one could be put in place: "error closing <path>\n<reason>\n" is printed and every target
// holds what it held before.
bool ReplaceAll(std::ostream& console, const std::vector<ReplacedFile>& files,
                const ReplacementHook& hook, OnRecovery onRecovery = OnRecovery::kComplete,
                bool durable = true);

enum class FolderState {
  kWhole,          // nothing left to complete, or no folder there to read
  kWaiting,        // whole, with a list done here that waits for another folder of its commit
  kBeingReplaced,  // a live commit held the folder longer than a run waits (30 s)
  kRefused,        // a list there is not of the commit's form, or the files are mixed (printed)
};

// Completes, or puts back, what killed commits left in folder, and removes the start-up grids
// ".<name>.<pid>.new" of runs that have gone; a commit under way there is waited for. With held,
// a folder found whole stays held shared through the descriptor *held (the caller closes it),
// so that no commit replaces its files while the caller reads them; otherwise *held is -1.
FolderState RecoverReplacements(std::ostream& console, const std::string& folder,
                                int* held = nullptr);

}  // namespace quellix
