// The files a run is given to read (grids, station, regression and grid-list files, tables, the
// storage content file, the control file), as far as what they are asks for more than an open.
//
// What it writes: nothing in any folder. A FIFO (a pipe of decompressed data, say) is read once
// in the run, whole, into a file of the process's own in memory, and every open of that FIFO
// in the run reads that copy: a reader that opens its file again for each block sees one stream,
// and no read of it waits on the program that writes it.
// What it trusts: the FIFO's writer to end its data by closing its end. The wait for that is not
// bounded (a writer may be slow), but a SIGTERM ends it: at once when it arrives during the
// wait, after a second at most when it came before (a run that it ended finishing its step).
// Who acts: the reader, on the run's main thread, as it opens the file.
#pragma once

#include <iosfwd>
#include <string>

namespace quellix {

// The name to open path by: path, or the name of the copy of a FIFO. Where a SIGTERM ended the
// wait: "error opening <path>\n<why>\n", then code is thrown, or, for a code of 0, an empty
// name is returned with errno EINTR (the reader's own failure follows). Outside a run, path.
std::string GivenFileToRead(std::ostream& console, const std::string& path, int code);

// The same for a path known to lead to a FIFO.
std::string ReadGivenFifo(std::ostream& console, const std::string& path, int code);

// From here to EndGivenFiles a FIFO's copy is kept; EndGivenFiles lets every copy go.
void BeginGivenFiles();
void EndGivenFiles();

}  // namespace quellix
