// The drive designators that the Windows form of the mount-point search tries. Portable, so that
// it is tested on every platform; only tse_detect_windows_platform.cpp uses it in the service.
#include "detect/tse_detect.hpp"

namespace ornika {

std::vector<std::string> mountpointToTSEPathsWindows() {
  std::vector<std::string> drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) drives.push_back(std::string{letter, ':'});
  return drives;
}

}  // namespace ornika
