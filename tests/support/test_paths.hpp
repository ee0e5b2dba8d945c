// Paths of the built artefacts that process-level tests run.
#pragma once

namespace ornika::test {

// The service's test copy, whose installation folder is kTestInstallDir.
inline constexpr const char* kBinaryPath = ORNIKA_BINARY_PATH;
inline constexpr const char* kTestInstallDir = ORNIKA_TEST_INSTALL_DIR;
inline constexpr const char* kSimToolPath = ORNIKA_SIM_TOOL_PATH;
inline constexpr const char* kBuildDir = ORNIKA_BUILD_DIR;

}  // namespace ornika::test
