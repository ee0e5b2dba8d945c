/*
 * Keeps log lines in memory as pairs of level and message, so that tests can filter, count and
 * wait for them. The logger hands each line to Output, which parses and appends it under the mutex
 * and then wakes the waiters; the query methods take the same mutex. The capture and its output
 * share one state object by shared_ptr, so neither needs a pointer to the other.
 */
#include "devices_log_capture.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace ornika::test {

namespace {

constexpr std::array<std::string_view, 5> kLevelOrder = {"DEBUG", "INFO", "WARN", "ERROR", "PANIC"};

// The position in kLevelOrder, higher meaning more severe. An unknown level, such as the empty one
// of a line that could not be parsed, ranks 5 and so passes every minimum in EntriesFrom.
std::size_t Rank(std::string_view level) {
  const auto it = std::find(kLevelOrder.begin(), kLevelOrder.end(), level);
  return static_cast<std::size_t>(it - kLevelOrder.begin());
}

// "time\tLEVEL\tmessage\n" -> {LEVEL, message}; a panic's stack trace after the first line is dropped.
LoggedEntry Parse(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const auto firstTab = line.find('\t');
  // A missing first tab passes npos on, so the single check below covers both tabs.
  const auto secondTab = firstTab == std::string_view::npos ? firstTab : line.find('\t', firstTab + 1);
  if (secondTab == std::string_view::npos) return {"", std::string(line)};
  std::string_view message = line.substr(secondTab + 1);
  // In "t\tWARN\tdisk full" the tabs are at 1 and 6, so the level is the 4 characters from index
  // 2.
  std::string level(line.substr(firstTab + 1, secondTab - firstTab - 1));
  if (level == "PANIC") message = message.substr(0, message.find('\n'));
  return {std::move(level), std::string(message)};
}

}  // namespace

void PrintTo(const LoggedEntry& entry, std::ostream* os) { *os << entry.level << ' ' << entry.message; }

class DevicesLogCapture::Output final : public LogOutput {
 public:
  explicit Output(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Result<void> Write(std::string_view line) override {
    {
      std::lock_guard lock(shared_->mu);
      // The search covers the raw line, time and level included. Throwing here comes before the
      // append, so the entry is not recorded and no waiter wakes.
      if (!shared_->throwOn.empty() && line.find(shared_->throwOn) != std::string_view::npos) {
        throw std::runtime_error("log output failed");
      }
      shared_->entries.push_back(Parse(line));
    }
    // Called after the lock is released, so that a woken waiter can take it at once.
    shared_->changed.notify_all();
    return {};
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// The logger's output copies shared_, so shared_ has to be initialised first; the declaration
// order in the class ensures that.
DevicesLogCapture::DevicesLogCapture()
    : shared_(std::make_shared<Shared>()),
      logger_(Logger::Options{.minLevel = Level::Debug,
                              .callerField = false,
                              .outputs = {std::make_shared<Output>(shared_)},
                              .clock = {},
                              .reportError = {}}) {}

void DevicesLogCapture::ThrowOnMessagesContaining(std::string_view part) {
  std::lock_guard lock(shared_->mu);
  shared_->throwOn = std::string(part);
}

std::vector<LoggedEntry> DevicesLogCapture::Entries() const {
  std::lock_guard lock(shared_->mu);
  return shared_->entries;
}

std::vector<LoggedEntry> DevicesLogCapture::EntriesFrom(std::string_view minLevel) const {
  std::vector<LoggedEntry> out;
  // Entries() returns a copy, so moving out of it leaves the captured entries intact.
  for (auto& entry : Entries()) {
    if (Rank(entry.level) >= Rank(minLevel)) out.push_back(std::move(entry));
  }
  return out;
}

std::size_t DevicesLogCapture::Count() const {
  std::lock_guard lock(shared_->mu);
  return shared_->entries.size();
}

int DevicesLogCapture::CountContaining(std::string_view part) const {
  std::lock_guard lock(shared_->mu);
  return static_cast<int>(std::count_if(shared_->entries.begin(), shared_->entries.end(), [&](const LoggedEntry& e) {
    return e.message.find(part) != std::string::npos;
  }));
}

void DevicesLogCapture::Clear() {
  std::lock_guard lock(shared_->mu);
  shared_->entries.clear();
}

bool DevicesLogCapture::WaitFor(std::string_view part, std::chrono::milliseconds timeout) const {
  return WaitForCount(part, 1, timeout);
}

bool DevicesLogCapture::WaitForCount(std::string_view part, int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mu);
  return shared_->changed.wait_for(lock, timeout, [&] {
    // Counts the whole list on each wake-up, so entries logged before the call count too, and
    // those removed by Clear no longer do.
    return std::count_if(shared_->entries.begin(), shared_->entries.end(),
                         [&](const LoggedEntry& e) { return e.message.find(part) != std::string::npos; }) >= count;
  });
}

}  // namespace ornika::test
