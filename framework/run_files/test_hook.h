// Test hook for the windows of a run's file work that a test cannot time from outside:
// QUELLIX_STAGED_FILE_HOOK="<k> kill" or "<k> stop" ends (SIGKILL) or stops (SIGSTOP) the process
// as the k-th state file is begun; "commit <k> kill" or "commit <k> stop" at instant k of the
// commit: 1 with every state file written, 2 with the head list half written, 3 with the lists
// on the disk, 3 + i after the i-th rename (3 + n with all n renamed, before the lists are
// removed), after a rename failed 1001 with the lists turned to putting back and 1001 + i after
// the i-th file put back; "setup <k> kill" or "setup <k> stop" at instant k of the set-up's
// commit: 1 with its head list half written, 2 with its lists on the disk, 2 + i after the i-th
// rename; "startup <k> kill" or "startup <k> stop" as the k-th set of start-up grids, written
// under their temporary names, is put in place; "fifo <k> kill" or "fifo <k> stop" as the k-th
// wait on a FIFO of the process has begun (its writer or reader not there, a SIGTERM or Ctrl-C
// ending it); "held <k> kill" or "held <k> stop" as the k-th wait of the process for a folder
// another run holds, or for a killed run's list, has begun. Several are separated by ';'.
#pragma once

#include <cstddef>

namespace quellix {

// kind: "" for the state files, "commit", "setup", "startup", "fifo" or "held".
void TestHook(const char* kind, std::size_t ordinal);

// The next wait on a FIFO has begun: counted, and the hook "fifo <k>" looked at.
void FifoWaitBegun();
// The same for a wait for a held folder: "held <k>".
void FolderWaitBegun();

}  // namespace quellix
