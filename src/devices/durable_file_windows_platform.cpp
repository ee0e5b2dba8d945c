#include <io.h>

#include <cstdio>

#include "devices/durable_file.hpp"

namespace ornika {

bool FlushFileToDisk(std::FILE* file) { return ::_commit(::_fileno(file)) == 0; }

// A rename on NTFS is journalled with the folder: nothing more to flush.
bool FlushFolderToDisk(const std::filesystem::path&) { return true; }

}  // namespace ornika
