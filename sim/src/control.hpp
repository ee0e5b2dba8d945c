// SIM_CONTROL.json: how a test steers one simulated TSE (scripted failures, latency, the
// reported response length, the call journal). Every library call consults it; a context reads
// the file again only when it looks changed (ControlCache), so that a call costs one status query.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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

// The control of one folder, read again only when the file looks changed since the last read: its
// modification time to the nanosecond, its size or its identity (a file renamed into its place)
// differ, or it appears or goes. File times move in ticks of the system's clock (milliseconds),
// so a rewrite of the same size within one tick keeps the time: a file modified less than
// `settleMs` before the last read is read again at every call until it has settled.
// Safe to use from several threads at once.
class ControlCache {
 public:
  static constexpr std::int64_t kDefaultSettleMs = 2000;
  // The current time in nanoseconds since 1970, the epoch of file times.
  using Clock = std::function<std::int64_t()>;

  explicit ControlCache(std::string folder, std::int64_t settleMs = kDefaultSettleMs, Clock now = {});

  [[nodiscard]] Control Current();

 private:
  struct Stamp {
    std::int64_t modifiedNs = 0;
    std::uint64_t size = 0;
    std::uint64_t fileId = 0;
    std::uint64_t deviceId = 0;
    bool operator==(const Stamp&) const = default;
  };

  const std::string folder_;
  const std::string path_;  // of the control file, looked at by every call
  const std::int64_t settleNs_;
  const Clock now_;
  std::mutex mutex_;
  bool read_ = false;           // guarded by mutex_, as are the members below
  bool settled_ = false;        // the stamp of the last read can be trusted
  std::optional<Stamp> stamp_;  // nothing: no file at the last read
  Control control_;
};

}  // namespace ornika::sim
