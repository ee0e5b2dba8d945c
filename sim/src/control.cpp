/*
 * Turns the control file's text into a Control and keeps the last one read for reuse. ParseControl
 * starts from the defaults and overwrites just the members that pass their checks, so one bad
 * member does not affect the others. ReadControl adds the file access, and ControlCache::Current
 * decides, by comparing file status, whether that access is needed at all.
 */
#include "control.hpp"

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/file_system.hpp"
#include "tse_folder.hpp"

namespace ornika::sim {
namespace {

using Json = nlohmann::json;

// A JSON integer as a library result code: any value of a signed or unsigned 32-bit integer, so
// that a negative code reaches the caller as its two's-complement bit pattern.
std::optional<worm_result> CodeOf(const Json& value) {
  // Unsigned must be tested first, because is_number_integer is also true for unsigned values.
  // What reaches the second branch is negative, so a lower bound is enough there; -1 becomes
  // 4294967295.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<worm_result>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    return static_cast<worm_result>(static_cast<std::int32_t>(n));
  }
  return std::nullopt;
}

}  // namespace

std::optional<worm_result> Control::FailureOf(std::string_view function) const {
  const auto it = fail.find(function);
  if (it == fail.end() || it->second == WORM_ERROR_NOERROR) return std::nullopt;
  return it->second;
}

Control ParseControl(std::string_view content) {
  Control control;
  const Json document = Json::parse(content, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return control;
  if (const auto it = document.find("fail"); it != document.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      if (const auto code = CodeOf(value)) control.fail.emplace(name, *code);
    }
  }
  if (const auto it = document.find("delayMs"); it != document.end() && it->is_number_integer()) {
    // Out-of-range delays are clamped rather than ignored: -5 becomes 0, and a value above the
    // signed 64-bit maximum becomes that maximum.
    control.delayMs = it->is_number_unsigned()
                          ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(),
                                                                              std::numeric_limits<std::int64_t>::max()))
                          : std::max<std::int64_t>(it->get<std::int64_t>(), 0);
  }
  if (const auto it = document.find("responseLength"); it != document.end() && it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    // 65535 is accepted; 65536 leaves the member unset, as does a negative number, which is not
    // unsigned.
    if (n <= std::numeric_limits<std::uint16_t>::max()) control.responseLength = static_cast<std::uint16_t>(n);
  }
  if (const auto it = document.find("journal"); it != document.end() && it->is_boolean()) {
    control.journal = it->get<bool>();
  }
  return control;
}

Control ReadControl(const std::string& folder) {
  const auto content = ReadWholeFile(FileInFolder(folder, kControlFileName));
  if (!content) return {};
  return ParseControl(*content);
}

// The folder member is declared before the path, so it is already initialised when the path is
// built from it. An empty clock falls back to the system clock.
ControlCache::ControlCache(std::string folder, std::int64_t settleMs, Clock now)
    : folder_(std::move(folder)),
      path_(FileInFolder(folder_, kControlFileName)),
      settleNs_(settleMs * 1'000'000),
      now_(now ? std::move(now) : Clock([] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
      })) {}

// The status is taken before the content is read, so a rewrite between the two leaves an older
// stamp stored and the next call sees a difference. The lock is held during the read, and callers
// get a copy.
Control ControlCache::Current() {
  std::optional<Stamp> stamp;
  if (const auto status = platform::StatusOf(path_)) {
    stamp = Stamp{status->modifiedNs, status->size, status->fileId, status->deviceId};
  }
  const std::scoped_lock lock(mutex_);
  if (read_ && settled_ && stamp == stamp_) return control_;
  // The time is taken before the read: a rewrite after it is seen by the next call's status.
  const std::int64_t readAt = now_();
  control_ = stamp ? ReadControl(folder_) : Control{};
  stamp_ = stamp;
  read_ = true;
  // With a settle time of 2 s, a file modified at 10 s and read at 11 s is not settled (12 > 11),
  // but a read at 12 s settles it. A missing file settles at once, since its appearance changes
  // the stamp anyway.
  settled_ = !stamp || stamp->modifiedNs + settleNs_ <= readAt;
  return control_;
}

}  // namespace ornika::sim
