// The Windows form of the mount-point search: the drive letters; the mount root is not used.
#include "detect/tse_detect.hpp"

namespace ornika {

Result<std::vector<std::string>> mountpointToTSEPaths(const std::string&) { return mountpointToTSEPathsWindows(); }

}  // namespace ornika
