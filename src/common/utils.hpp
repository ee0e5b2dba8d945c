// Small helpers shared by the start-up, the connected-TSE list and the detection loop.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ornika {

// The position of the first element equal to `val` (exactly, letter case included) and true;
// -1 and false when there is none.
std::pair<int, bool> IndexOf(const std::vector<std::string>& slice, const std::string& val);

// Whether some element equals `str` exactly.
bool ContainsString(const std::vector<std::string>& strings, const std::string& str);

// Whether the file system reports the status of `path` (an entry of any kind, a folder too).
// Any failure to read the status, a missing entry or refused access, counts as absent. The entry
// is neither opened nor read.
bool FileExists(const std::string& path);

}  // namespace ornika
