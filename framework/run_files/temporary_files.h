// The temporary files of a run: the grids a set-up derives beside its inputs, and the copy of a
// file with other names that the run makes before it writes it, each under a name of the run's
// own until it takes its place.
//
// What a run writes: ".<name>.quellix-<pid>-<id>.new" beside the file, created anew (never
// through a link) and locked (flock, exclusive) from the moment it has its name to the moment it
// is renamed or removed. The id is the time the process first drew it, so two runs whose process
// numbers repeat (each in a pid namespace of its own, on the host and in a container) never
// share a name.
//
// What a run trusts of such a file it finds: its lock, not its process number. A file of that
// form, regular and of the run's user, is removed where the run can take its lock, so its run
// has gone, whatever machine or pid namespace it ran in (a lock service shares the locks between
// machines). Where it cannot be locked at all (a network file system without its lock service),
// it is removed once no process of its number lives on this machine, as a replacement list is.
// The older form without the id (".<name>.quellix-<pid>.new", which nothing locked) needs both.
//
// Who acts: the run that enters the folder (RecoverReplacements, replacement_list.h), which
// removes a file only while it holds the file's lock; a run that has just created its file finds
// it gone from its name once it has the lock, and creates it again.
#pragma once

#include <sys/types.h>

#include <string>

namespace quellix {

// The end of this process's temporary name beside a file: ".quellix-<pid>-<id>.new".
std::string OwnTemporarySuffix();

// Creates path anew (no link followed), open with flags (O_RDWR or O_WRONLY), locked by this run
// and still under its name: the descriptor, or -1 with errno (EEXIST where something stands
// there, EWOULDBLOCK where another run holds what it created).
int CreateHeldFile(const std::string& path, int flags, mode_t mode = 0666);

// A temporary name of a run, either form.
bool IsTemporaryName(const std::string& name);

// The temporary file name in folder is this user's and its run has gone (above). With remove,
// it is removed while its lock is held.
bool TemporaryFileLeft(const std::string& folder, const std::string& name, bool remove);

}  // namespace quellix
