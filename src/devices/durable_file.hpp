// Writing a small file so that it is whole on the disk or not changed at all: written to a
// temporary file beside it, flushed to the disk, then renamed over the file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace ornika {

[[nodiscard]] Result<void> ReplaceFileDurably(const std::filesystem::path& path, std::string_view content);

// The platform's flush of an open file's data to the disk (durable_file_<platform>.cpp).
[[nodiscard]] bool FlushFileToDisk(std::FILE* file);
// The same for a folder's entries (a rename in it); true where the platform needs nothing.
[[nodiscard]] bool FlushFolderToDisk(const std::filesystem::path& folder);

}  // namespace ornika
