// SIM_CONTROL.json: how a test steers one simulated TSE (scripted failures, latency, the
// reported response length, the call journal). It is read anew at every library call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "worm_library.h"

namespace ornika::sim {

struct Control {
  // Function name -> the code its calls return instead of doing their work.
  std::map<std::string, worm_result, std::less<>> fail;
  std::int64_t delayMs = 0;
  std::optional<std::uint16_t> responseLength;
  bool journal = false;

  // The scripted failure of a function; nothing when it is not to fail (a code of 0 included).
  [[nodiscard]] std::optional<worm_result> FailureOf(std::string_view function) const;
};

// The control of a folder. A missing file, or one that is not a JSON object, gives the
// defaults; a member of the wrong type or range is ignored, as are unknown members and
// `fail` entries whose code is not a 32-bit integer.
Control ReadControl(const std::string& folder);

// Control from the file's content (exposed for tests of the parsing rules).
Control ParseControl(std::string_view content);

}  // namespace ornika::sim
