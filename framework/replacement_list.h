// Replacing a set of files all or none, as a journal does: the list of the renames is written
// and flushed to the disk before the first of them, in the working folder (its head) and in every
// folder that holds one of the files, and removed from all after the last. A run killed in
// between leaves the lists; the next run that starts in one of these folders, or reads or stages
// a file in one, completes the renames from them (every staged file was complete before the list
// was written) before it reads anything there. A rename that fails puts the files already renamed
// back from links to their previous content, so the folders hold the whole previous set again.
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
  std::string staged;  // written whole beside the target and flushed to the disk
};

// The folder of path ("." for a bare name).
std::string FolderOf(const std::string& path);
// A hidden name beside target: ".<name><suffix>" in its folder.
std::string HiddenBeside(const std::string& target, const std::string& suffix);

// The instants of a replacement a test can stop it at: 1 with the head half written (under a
// name of its own), 2 with every list on the disk, 2 + i after the i-th rename; after a rename
// failed, kPuttingBack with the lists turned to putting the files back, kPuttingBack + i after
// the i-th file put back.
using ReplacementHook = std::function<void(std::size_t instant)>;
inline constexpr std::size_t kPuttingBack = 1000;

// Renames every staged file onto its target. False when not every one could be put in place:
// "error closing <path>\n<reason>\n" is printed and every target holds what it held before.
bool ReplaceAll(std::ostream& console, const std::vector<ReplacedFile>& files,
                const ReplacementHook& hook);

// Completes, or puts back, the replacements that a run killed in ReplaceAll left in folder (a run
// still replacing holds its lists locked and is left alone). False when a list cannot be
// completed or is damaged: its message is printed and the list stays for a later run.
bool RecoverReplacements(std::ostream& console, const std::string& folder = ".");

}  // namespace quellix
