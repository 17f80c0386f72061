// The files a run is given to read (grids, station, regression and grid-list files, tables, the
// storage content file, the control file), as far as what they are asks for more than an open.
//
// What it writes: nothing in any folder. A FIFO (a pipe of decompressed data, say) is read once
// in the run, whole, into a copy of the process's own in memory, and every open of that FIFO in
// the run reads that copy: a reader that opens its file again for each block sees one stream,
// and no read of it waits on the program that writes it. The copy is handed to the reader as a
// stream (GivenFileStream, OpenGivenFile), so nothing of it needs /proc.
// What it trusts: the FIFO's writer to end its data by closing its end. The wait for that is not
// bounded in time (a writer may be slow), but a SIGTERM or a Ctrl-C ends it: at once when it
// arrives during the wait, after a second at most when it came before (a run that it ended
// finishing its step). It is bounded in memory: the copy stops at what its reader can use
// (FifoLimit), and more ends the run.
// Who acts: the reader, on the run's main thread, as it opens the file.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <fstream>

#include "framework/run_files/file_handle.h"

namespace quellix {

// A text file read from a FIFO (station, regression, grid-list and table files, the control
// file, the storage content file) holds at most this.
inline constexpr std::uint64_t kTextFifoBytes = std::uint64_t{1} << 30;  // 1 GiB

// What the reader of a FIFO can use, where its copy stops: a text file kTextFifoBytes; a grid of
// columns x rows cells what GridFileBytes (grid_format.h) gives for it, binary or ASCII as its
// first bytes say; the zone grid, whose measures are not known before it is read, the same for
// the measures its own header gives.
struct FifoLimit {
  enum class Kind { kText, kGrid, kZoneGrid };
  Kind kind = Kind::kText;
  int columns = 0;
  int rows = 0;
  std::uint64_t textBytes = kTextFifoBytes;

  static FifoLimit Grid(int columns, int rows) { return {Kind::kGrid, columns, rows}; }
  static FifoLimit ZoneGrid() { return {Kind::kZoneGrid, 0, 0}; }
};

// What a FIFO gave, read once in the run.
class FifoCopy {
 public:
  FifoCopy(const void* mapped, std::size_t size) : mapped_(mapped), size_(size) {}
  ~FifoCopy();
  FifoCopy(const FifoCopy&) = delete;
  FifoCopy& operator=(const FifoCopy&) = delete;
  std::string_view Text() const {
    return {static_cast<const char*>(mapped_), mapped_ != nullptr ? size_ : 0};
  }

 private:
  const void* mapped_;
  std::size_t size_;
};

// A file to read: by its name, or, for a FIFO, the copy of what it gave. Neither where it
// cannot be read (errno tells why).
struct GivenFile {
  std::string name;
  std::shared_ptr<const FifoCopy> copy;
  bool Failed() const { return name.empty() && copy == nullptr; }
};

// The file to read at path: path itself, or the copy of a FIFO (outside a run, path). Where a
// SIGTERM or a Ctrl-C ended the wait: "error opening <path>\n<why>\n" (SystemReason(EINTR)), then
// code is thrown, or, for a code of 0, nothing is returned, with errno EINTR (the reader's own
// failure follows). Where the FIFO gave more than limit: "error opening <path>\nthe program at
// the other end of this FIFO gave more than this file can hold (<n> bytes)\n" and code, or
// nothing with errno EFBIG.
GivenFile GivenFileToRead(std::ostream& console, const std::string& path, int code,
                          const FifoLimit& limit = {});

// The same for a path known to lead to a FIFO.
GivenFile ReadGivenFifo(std::ostream& console, const std::string& path, int code,
                        const FifoLimit& limit = {});

// The file opened for reading with fopen's mode (a copy is read only); empty, with errno, where
// it cannot be.
FileHandle OpenGivenFile(const GivenFile& file, const char* mode);

// A binary input stream of a given file, as std::ifstream: failbit set when it cannot be
// opened; close sets failbit when the file's close fails.
class GivenFileStream : public std::istream {
 public:
  GivenFileStream();
  explicit GivenFileStream(const GivenFile& file);
  GivenFileStream(const GivenFileStream&) = delete;
  GivenFileStream& operator=(const GivenFileStream&) = delete;

  void open(const GivenFile& file);
  bool is_open() const;
  void close();

 private:
  // Reads the copy in place.
  class CopyBuffer : public std::streambuf {
   public:
    void Open(std::shared_ptr<const FifoCopy> copy);
    void Close();
    bool IsOpen() const { return copy_ != nullptr; }

   protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir way,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

   private:
    std::shared_ptr<const FifoCopy> copy_;
  };

  std::filebuf file_;
  CopyBuffer copy_;
};

// From here to EndGivenFiles a FIFO's copy is kept; EndGivenFiles lets every copy go (a reader
// still holding one keeps it to its close).
void BeginGivenFiles();
void EndGivenFiles();

}  // namespace quellix
