// The files a run writes. Every output and state file is opened under a non-blocking exclusive
// lock (flock) that the run holds to its end, so a second run writing into the same folder meets
// it and ends at once instead of interleaving its lines and grids with the first run's.
//
// The state files (the end-of-run grids and the storage content file) are written under a
// temporary name in their own folder and renamed into place together at the end of the
// tear-down, after every one was written and flushed to the disk: a run that fails or is killed
// before that leaves the previous state whole.
#pragma once

#include <iosfwd>
#include <string>

#include "framework/grid_format.h"

namespace quellix {

// The system's reason for an error number, for the line below a failure's message.
std::string SystemReason(int error);

// Opens path for writing: "w"/"wb" creates or empties it, "a"/"a+" appends (creating it). The lock
// is taken before the file is emptied, so a file held by another run is left as it is; then
// "error opening <path>\nthe file is being written by another run\n" and 28. Empty when the file
// cannot be opened (errno tells why) or path is empty.
FileHandle OpenOutputFile(std::ostream& console, const std::string& path, const char* mode);

// The folder of path exists and takes new files, and path is no folder; otherwise "error opening <path>\n<reason>\n"
// and code.
void CheckOutputFolder(std::ostream& console, const std::string& path, int code);

// From here to the commit or abandonment, the files opened for writing stay locked and the state
// files are staged (outside a run, as in a test of one module, every file is written in place,
// unlocked).
void BeginRunFiles();

// The temporary name under which the state file path is written until CommitStagedFiles; the
// same name for every write of path in the run. With keepContent the temporary file starts as a
// copy of the present file (a section appended to a file another module did not write). Empty,
// with errno EISDIR, when a folder stands in path's place.
std::string StagedPath(std::ostream& console, const std::string& path, bool keepContent = false);

// A state file could not be written whole (its message is printed): the tear-down goes on with
// the statistics, and the state is not committed; the run ends with code at the end.
void StagedFileFailed(int code);
// The first such code, 0 when none.
int StagedFailureCode();

// Ends the run's files: with every state file written, each is flushed to the disk and renamed
// into place, and the folders are flushed; a failure prints its message with the reason and
// leaves the previous state. Throws the code of a state file that failed (the staged files are
// then removed). Every lock is released at the end.
void CommitRunFiles(std::ostream& console);
// Removes the staged files and releases the locks (a run that ends by a failure).
void AbandonRunFiles();

}  // namespace quellix
