// A folder of the fuzz process's own under the temporary directory, removed when the process
// ends normally. The simulator's targets put the files they fuzz there.
#pragma once

#include <string>
#include <string_view>

namespace ornika::fuzz {

// Created at the first call; the same folder for the whole process.
const std::string& ProcessTempFolder();

// Writes `content` to `path`, replacing the file; aborts the process on failure.
void WriteFileOrDie(const std::string& path, std::string_view content);

}  // namespace ornika::fuzz
