// A whole-file rewrite written in pieces, for content that should not be held in memory at
// once (a server's group listing): the pieces go to a temporary file beside the target, and
// commit() flushes it and renames it over the target. A writer that goes without commit, or
// whose writes failed, removes its temporary file, so the target is only ever the old file
// whole or the new file whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace plat {

class ReplacingFile {
 public:
  // Creates the temporary file in the target's directory, without a name until the commit
  // where the file system allows it; ok() tells whether that worked.
  explicit ReplacingFile(std::string_view dos_path);
  // The same with a temporary file of a fixed name beside the target, for a rewrite the
  // operator should be able to tell by its name: an old file of that name (left by a run that
  // stopped halfway) is emptied and reused. The name is locked from here to the rename, so a
  // second writer of the same name fails with EACCES instead of writing into the first one's
  // file; a name that cannot be a file (a folder) fails with its errno and is left alone.
  ReplacingFile(std::string_view dos_path, std::string_view temp_dos_path);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // True while the temporary file exists and every write so far went through.
  bool ok() const { return fd_ >= 0 && error_ == 0; }
  // errno of the first failure; 0 when there was none.
  int error() const { return error_; }
  // The temporary file's path (tests); empty once it is gone, and while the file has no name.
  const std::string& temp_path() const { return temp_; }

  // Buffered. False once any write has failed.
  bool write(std::string_view bytes);
  // Writes the bytes of the file at dos_path as they are (the old target, for content that
  // adds to it). A missing file adds nothing. False on a read or write failure, which fails
  // the writer: the target is then never replaced.
  bool write_file_of(std::string_view dos_path);
  // Flushes, gives the new file the old one's permission bits, syncs it (kDurable) and renames
  // it over the target. False (error() set, the temporary file removed) when any step failed.
  bool commit(Durability durability = Durability::kDurable);

 private:
  bool flush();
  void fail(int e);

  FileSizeSignalHeld held_;  // a file size limit fails a write like a full disk
  std::string target_;
  std::string temp_;
  bool named_ = false;  // temp_ is the caller's name, locked through fd_ until the rename
  int fd_ = -1;
  int error_ = 0;
  std::unique_ptr<char[]> buffer_;
  size_t buffered_ = 0;
};

}  // namespace plat
