// The simulated TSE's identity file, TSE_INFO.DAT. What the parser makes of a file is what the
// library hands out once the file lies in a TSE's folder: worm_init succeeds exactly when the
// file parses, and the information record then carries the parsed serial number, identifier,
// development flag, expiry and information block. Members that are there appear as given.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "codec.hpp"
#include "identity.hpp"
#include "support/fuzz_check.hpp"
#include "support/temp_folder.hpp"
#include "worm_library.h"

namespace {

using Json = nlohmann::json;
using ornika::sim::ByteVector;
using ornika::sim::Identity;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
  }
  return text;
}

void CheckMembers(std::string_view content, const Identity& identity) {
  const Json document = Json::parse(content.begin(), content.end(), nullptr, false);
  if (!document.is_object()) return;  // an empty or blank file
  if (const auto it = document.find("serialNumber"); it != document.end()) {
    FUZZ_CHECK(ornika::sim::EncodeHex(identity.serialNumber.data(), identity.serialNumber.size()) ==
                   Lower(it->get<std::string>()),
               "the serial number is not the member's");
  } else {
    FUZZ_CHECK(identity.serialNumber.size() == 32, "the default serial number is not a SHA-256");
  }
  if (document.find("info") == document.end()) {
    FUZZ_CHECK(identity.info.size() == ornika::sim::kInfoBlockSize, "the default information block is not 512 bytes");
  }
}

std::string_view View(const unsigned char* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// The identity as the library reports it for a folder holding the file.
void CheckLibrary(const std::string& folder, const std::expected<Identity, worm_result>& parsed) {
  WormContext* context = nullptr;
  const worm_result opened = worm_init(&context, folder.c_str());
  if (!parsed) {
    FUZZ_CHECK(opened == WORM_ERROR_INVALID_PARAMETER && context == nullptr,
               "the library opened a TSE whose identity file does not parse");
    return;
  }
  FUZZ_CHECK(opened == WORM_ERROR_NOERROR && context != nullptr, "the library refused a file that parses");
  WormInfo* info = worm_info_new(context);
  FUZZ_CHECK(info != nullptr, "no information record");
  FUZZ_CHECK(worm_info_read(info) == WORM_ERROR_NOERROR, "the information record cannot be read");
  const unsigned char* bytes = nullptr;
  worm_uint length = 0;
  worm_info_tseSerialNumber(info, &bytes, &length);
  FUZZ_CHECK(View(bytes, length) == View(parsed->serialNumber.data(), parsed->serialNumber.size()),
             "the library's serial number differs");
  int identifierLength = 0;
  worm_info_customizationIdentifier(info, &bytes, &identifierLength);
  FUZZ_CHECK(identifierLength >= 0 &&
                 View(bytes, static_cast<std::size_t>(identifierLength)) == parsed->customizationIdentifier,
             "the library's customization identifier differs");
  FUZZ_CHECK(worm_info_isDevelopmentFirmware(info) == parsed->developmentFirmware, "development flag differs");
  FUZZ_CHECK(worm_info_certificateExpirationDate(info) == parsed->certificateExpirationDate, "expiry differs");
  worm_info_raw(info, &bytes, &length);
  FUZZ_CHECK(View(bytes, length) == View(parsed->info.data(), parsed->info.size()), "information block differs");
  worm_info_free(info);
  FUZZ_CHECK(worm_cleanup(context) == WORM_ERROR_NOERROR, "cleanup failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const std::string& folder = ornika::fuzz::ProcessTempFolder();
  const auto parsed = ornika::sim::ParseIdentity(content, folder);
  if (parsed) CheckMembers(content, *parsed);
  ornika::fuzz::WriteFileOrDie(folder + "/TSE_INFO.DAT", content);
  CheckLibrary(folder, parsed);
  return 0;
}
