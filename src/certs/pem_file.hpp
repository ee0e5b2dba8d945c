// Reading and writing the small PEM files of the certificates and their keys. A file is written
// under a temporary name in its folder, flushed to the disk and then moved into place, so that a
// crash or a full disk never leaves a cut key or certificate behind.
#pragma once

#include <optional>
#include <string>

#include "common/error.hpp"

namespace ornika {

enum class FileAccess : bool {
  Public,     // readable by everyone (0644 where the file system has permission bits)
  OwnerOnly,  // a private key: readable and writable by its owner alone (0600)
};

enum class Overwrite : bool {
  Never,  // a file that is already there (or appears meanwhile) makes the write fail
  Replace,
};

// The whole file; nullopt when there is no file at `path`. Failures name the path.
[[nodiscard]] Result<std::optional<std::string>> ReadFileIfPresent(const std::string& path);

// Writes `data` as the file at `path`, as described above.
[[nodiscard]] Result<void> WriteFileAtomically(const std::string& path, const std::string& data, FileAccess access,
                                               Overwrite overwrite);

}  // namespace ornika
