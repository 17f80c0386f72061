// The files a run writes. Every output and state file is opened under a non-blocking exclusive
// lock (flock) that the run holds to its end, so a second run writing into the same folder meets
// it and ends at once instead of interleaving its lines and grids with the first run's.
//
// The state files (the end-of-run grids and the storage content file) are written under a
// temporary name beside the file they replace and renamed into place together at the end of the
// tear-down, after every one was written and flushed to the disk, through a replacement list
// (replacement_list.h): a run that fails or is killed leaves the whole previous state or, once
// the next run has completed its lists, the whole new one. A run completes the lists of a folder
// before it reads a file from it or stages one in it, wherever it was started, and holds every
// folder it reads during the set-up shared: a commit under way in one ends the start with 28.
//
// The files the set-up opens for writing (statistics headers, tables) are written the same way
// beside their targets and put in place through a list when the set-up is done: a start refused
// or killed before its first step leaves the previous run's files as they were. Only regular
// files are staged, each created anew (a leftover under its name, a link too, is removed first):
// a device is written in place, a FIFO through one descriptor for the whole run, and a symbolic
// link stays one, its target replaced. The staged files are known by the file they replace (its
// folder and name), so two spellings of a path (or a link to it) share one.
#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "framework/run_files/file_handle.h"
#include "framework/run_files/given_files.h"
#include "framework/run_files/replacement_list.h"

namespace quellix {

// Opens path for writing: "w"/"wb" creates or empties it, "a"/"a+" appends (creating it). The lock
// is taken before the file is emptied, so a file held by another run is left as it is; then
// "error opening <path>\nthe file is being written by another run\n" and 28. Empty when the file
// cannot be opened (errno tells why) or path is empty. A file written whole at a size known
// beforehand (a grid) passes it as size: a file of the run's own is then cut to that size instead
// of emptied, so one rewritten at the same size each step is overwritten in place (ext4 writes an
// emptied file's new blocks out at its close, some 0.2 ms each time).
FileHandle OpenOutputFile(std::ostream& console, const std::string& path, const char* mode,
                          off_t size = 0);

// A regular file at path that has other names too (a folder copied by hard links) gets a file
// of its own under path first, holding what the file held when keep, so that what the run
// writes never reaches the other names. False, with errno, when that cannot be done.
bool Unshare(const std::string& path, bool keep);

// The file a write of path replaces: path, or where the symbolic links at path lead.
std::string ResolvedTarget(const std::string& path);

// The start-up checks of the files a run writes (output_checks.cpp), so that what would fail
// only at the end of the run ends its start instead.
// The folder of path exists and takes new files, and path is no folder; otherwise "error opening <path>\n<reason>\n"
// and code.
void CheckOutputFolder(std::ostream& console, const std::string& path, int code);
// The same for a state file, in the folder its staged file is made in: beside the file a
// symbolic link at path leads to (nothing for a device or a FIFO, written in place). A file
// there of another user that the commit could not replace ends the start too: one the run can
// neither read nor link ("<reason>: the file belongs to the user with id <uid>, and this run can
// neither read nor link it to keep it while it puts the new one in its place"), or one in a
// folder with the sticky bit that is not the run's user's ("<reason>: the file belongs to the user
// with id <uid>, and the folder <folder> (with the sticky bit) lets only its owner replace it").
void CheckStateFileFolder(std::ostream& console, const std::string& path, int code);
// The files a run writes in place (grids and their statistics, not the state) that stand in
// folder ("" the working folder) and that the run's user cannot open for writing: regular files,
// through links, by their bare names. A file of another user there would end the run when it
// comes to write it; RefuseUnwritable names it at the start instead: "error opening <path>\n
// <reason>[: the file belongs to the user with id <uid>]\n" and code.
std::set<std::string> UnwritableFiles(const std::string& folder);
[[noreturn]] void RefuseUnwritable(std::ostream& console, const std::string& path, int code);

// Called as a run opens path for reading: the replacements an interrupted run left in the folder
// of the file are completed first (once per folder and run; nothing outside a run), so a state is
// read whole. During the set-up the files of a folder are opened together the first time one of
// them is read, while the folder is held, and read through those descriptors from then on: the
// file to open is returned (path, or the name of the descriptor where a commit of another run
// has put a new file under path since; not for update). A file of such a folder that is read by
// its name (one the set-up did not open there) is refused, as a folder first read then is, once
// another run has replaced a file the set-up read. A FIFO is read as given_files.h tells, within
// limit, with code for a SIGTERM or Ctrl-C that ends the wait. 27 when a list there cannot be
// completed (its message is printed); 28, with "error opening <path>\nthe file is being written
// by another run\n", when a commit of another run is under way there during the set-up, or with
// "error opening <path>\nanother run replaced <file> after this run read it: ..." for a file
// read by its name.
GivenFile CompleteReplacementsBeforeReading(const std::string& path, bool update = false,
                                            int code = 0, const FifoLimit& limit = {});
// fopen; empty when the file cannot be opened. For reading in a run, an interrupted replacement
// in the file's folder is completed first (27 when it cannot be), and a FIFO is read whole first,
// within limit (code when a SIGTERM or Ctrl-C ends that wait, or the FIFO gives more,
// given_files.h). For writing ("w", "a"), a FIFO is opened once it has its reader and written
// through the run's one descriptor of it, unlocked and in place: a SIGTERM or Ctrl-C that ends
// the wait prints "error opening <path>\n<why>\n" and throws code, or, for a code of 0, leaves
// the handle empty with errno EINTR.
FileHandle OpenFile(const std::string& path, const char* mode, int code = 0,
                    const FifoLimit& limit = {});

// From here to the commit or abandonment, the files opened for writing stay locked and the state
// files are staged (outside a run, as in a test of one module, every file is written in place,
// unlocked). The working folder is entered first: a list there that cannot be completed ends the
// start with 27.
void BeginRunFiles(std::ostream& console);

// The set-up is done: the folders it read are let go, and every file it opened for writing takes
// its place through one replacement list (it goes on being written there) and the file it
// replaced is let go. 28 when another run has taken one of them meanwhile, 27 when one cannot be
// renamed (the previous files are then back).
void CommitSetUpFiles(std::ostream& console);

// The grids a set-up derives from the inputs and writes beside them (cell areas, slopes, the
// vegetation of the start date): while one of these lives, a file opened for writing goes under a
// temporary name of this process's own, locked until it has taken its place or gone
// (temporary_files.h), and Place puts each whole into its place, or leaves the present file when
// it holds the same bytes. No lock is kept on the grids themselves, so runs with their own output
// and state folders share a catchment folder.
class StartUpGrids {
 public:
  StartUpGrids();
  ~StartUpGrids();  // removes what was not placed
  StartUpGrids(const StartUpGrids&) = delete;
  StartUpGrids& operator=(const StartUpGrids&) = delete;
  // "error closing <path>\n<reason>\n" and 27 when a grid cannot take its place.
  void Place(std::ostream& console);

 private:
  std::vector<ReplacedFile> written_;
  bool active_ = false;
};

// The temporary name under which the state file path is written until CommitRunFiles; the
// same name for every write of path in the run. With keepContent the temporary file starts as a
// copy of the present file (a section appended to a file another module did not write). Empty,
// with errno EISDIR, when a folder stands in path's place; path itself when it is no regular file
// (a device such as /dev/null).
std::string StagedPath(std::ostream& console, const std::string& path, bool keepContent = false);

// A state file could not be written whole (its message is printed): the tear-down goes on with
// the statistics, and the state is not committed; the run ends with code at the end.
void StagedFileFailed(int code);
// The first such code, 0 when none.
int StagedFailureCode();

// Ends the run's files: with every state file written, each takes the mode of the file it
// replaces, is flushed to the disk, and all are renamed into place through one replacement list;
// a failure prints its message with the reason and leaves the previous state. Throws the code of
// a state file that failed (the staged files are then removed). Every lock is released at the
// end.
void CommitRunFiles(std::ostream& console);
// Removes the staged files, state and set-up alike, and releases the locks (a run that ends by a
// failure).
void AbandonRunFiles();

}  // namespace quellix
