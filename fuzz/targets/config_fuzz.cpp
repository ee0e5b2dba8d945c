// The configuration file reader. A file that is not JSON (or starts with a byte-order mark) is
// refused; a file that is read gives each field the value of its one key (any letter case) where
// the file names it once; the file the service would write for the fields read reads back to the
// same fields; and the validation accepts exactly a six-digit token (and, on Linux, a mount root).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "config/configuration.hpp"
#include "support/fuzz_check.hpp"

namespace {

using Json = nlohmann::json;
using ornika::Configuration;

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The one member of the object whose key is `key` in any letter case; null when none or several.
const Json* OnlyMember(const Json& object, std::string_view key, int& count) {
  const Json* found = nullptr;
  count = 0;
  for (const auto& [name, value] : object.items()) {
    if (SameIgnoringCase(name, key)) {
      ++count;
      found = &value;
    }
  }
  return count == 1 ? found : nullptr;
}

void CheckTextField(const Json& object, std::string_view key, const std::string& field) {
  int count = 0;
  const Json* member = OnlyMember(object, key, count);
  if (count == 0) FUZZ_CHECK(field.empty(), std::string(key) + " set without its key");
  if (member && member->is_string()) FUZZ_CHECK(field == member->get<std::string>(), std::string(key) + " differs");
}

void CheckAgainstDocument(std::string_view text, const Configuration& read, bool accepted) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    FUZZ_CHECK(!accepted, "a file with a byte-order mark was read");
    return;
  }
  const Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    FUZZ_CHECK(!accepted, "a file that is not JSON was read");
    return;
  }
  if (!document.is_object() && !document.is_null()) {
    FUZZ_CHECK(!accepted, "a file that is not an object was read");
    return;
  }
  if (!accepted || document.is_null()) return;
  CheckTextField(document, "IpAddress", read.IPAddress);
  CheckTextField(document, "Port", read.Port);
  CheckTextField(document, "LogLevel", read.LogLevel);
  CheckTextField(document, "apiToken", read.APIToken);
  CheckTextField(document, "LinuxMountRootDirectory", read.LinuxMountRootDirectory);
  int count = 0;
  const Json* interval = OnlyMember(document, "TSEKeepAliveInterval", count);
  if (count == 0) FUZZ_CHECK(read.TSEKeepAliveInterval == 0, "interval set without its key");
  if (interval && interval->is_number_integer()) {
    FUZZ_CHECK(interval->get<std::int64_t>() == read.TSEKeepAliveInterval, "interval differs");
  }
}

void CheckValidation(const Configuration& read) {
  const bool sixDigits =
      read.APIToken.size() == 6 && read.APIToken.find_first_not_of("0123456789") == std::string::npos;
  // An empty Port takes the default; any other is one to five decimal digits naming 1 to 65535.
  const std::string& port = read.Port;
  const bool portDigits =
      !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  const bool portValid = port.empty() || (portDigits && std::stoi(port) >= 1 && std::stoi(port) <= 65535);
  FUZZ_CHECK(read.validateFields("windows").has_value() == (sixDigits && portValid), "validation is wrong");
  FUZZ_CHECK(
      read.validateFields("linux").has_value() == (sixDigits && portValid && !read.LinuxMountRootDirectory.empty()),
      "Linux validation is wrong");
}

void CheckWrittenFileReadsBack(const Configuration& read) {
  Configuration linux;
  FUZZ_CHECK(linux.deserialize(read.serializeVisibleFieldsLinux()).has_value(),
             "the written Linux file is not readable");
  FUZZ_CHECK(linux.APIToken == read.APIToken && linux.LinuxMountRootDirectory == read.LinuxMountRootDirectory,
             "the written Linux file reads back differently");
  Configuration windows;
  FUZZ_CHECK(windows.deserialize(read.serializeVisibleFieldsWindows()).has_value(),
             "the written Windows file is not readable");
  FUZZ_CHECK(windows.APIToken == read.APIToken, "the written Windows file reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Configuration read;
  const bool accepted = read.deserialize(text).has_value();
  CheckAgainstDocument(text, read, accepted);
  if (!accepted) return 0;
  CheckValidation(read);
  CheckWrittenFileReadsBack(read);
  return 0;
}
