// Whole small files, read at once or written so that they are whole on the disk or not changed at
// all, on the file operations of file_system.hpp (so every system has them). A full disk, a
// failing write or a power cut then leaves the old file or the new one, never an empty or cut one.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ornika::platform {

class File;

// What is left of an open file, read to its end; the errno of a failed read otherwise.
[[nodiscard]] std::expected<std::string, int> ReadToEnd(File& file);

enum class WhenTaken : bool {
  Replace,     // a file at the name is replaced
  KeepTheOld,  // a file at the name (one that appears meanwhile too) is left as it is
};

// The step of a whole-file write that failed, so that each caller words its failure its own way.
enum class WriteStep { Create, Write, Sync, Close, Move, SyncFolder };

struct WriteFailure {
  WriteStep step;
  int error;  // errno value
};

// Writes `data` as the file at `path`: into a new temporary file beside it (its name `path`,
// ".tmp-" and a unique suffix; created with `permissions` exactly, before any byte is written),
// flushed to the disk and closed, then moved onto `path`, and the folder's entry flushed too. The
// temporary file is removed on every way out where it was not moved. False when the name was
// taken and `whenTaken` keeps the old file.
[[nodiscard]] std::expected<bool, WriteFailure> WriteWholeFile(const std::string& path, std::string_view data,
                                                               unsigned permissions, WhenTaken whenTaken);

}  // namespace ornika::platform
