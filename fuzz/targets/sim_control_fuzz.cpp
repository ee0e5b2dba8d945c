// The simulated TSE's control file, SIM_CONTROL.json. The parsed control never scripts a failure
// with code 0 and never a negative delay; and in a TSE's folder the library does what the parsed
// control says: each scripted function returns its code without doing its work, the others
// work, and a command's response never exceeds the buffer the caller gave, whatever length the
// control makes the library report. (Controls with a delay above 1 ms are parsed but not run.)
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control.hpp"
#include "support/fuzz_check.hpp"
#include "support/temp_folder.hpp"
#include "worm_library.h"

namespace {

using ornika::sim::Control;

worm_result Expected(const Control& control, std::string_view function) {
  return control.FailureOf(function).value_or(WORM_ERROR_NOERROR);
}

void CheckParsed(const Control& control) {
  for (const auto& [name, code] : control.fail) {
    FUZZ_CHECK(control.FailureOf(name).has_value() == (code != WORM_ERROR_NOERROR), "FailureOf disagrees with fail");
  }
  FUZZ_CHECK(control.delayMs >= 0, "negative delay");
}

void CheckCommand(WormContext* context, const Control& control) {
  std::vector<unsigned char> command = {0x01, 0x02, 0x03};
  // Exactly the capacity passed, so that AddressSanitizer sees any byte written beyond it.
  auto response = std::make_unique<unsigned char[]>(2);
  std::uint16_t length = 2;
  const worm_result sent = sendCommandWithLength(context, command.data(), 3, response.get(), &length);
  FUZZ_CHECK(sent == Expected(control, "sendCommandWithLength"), "sendCommandWithLength: wrong result");
  if (sent != WORM_ERROR_NOERROR) return;
  FUZZ_CHECK(response[0] == 0x01 && response[1] == 0x02, "the echo is wrong");
  FUZZ_CHECK(length == control.responseLength.value_or(2), "the reported response length is wrong");
}

void CheckStore(WormContext* context, const Control& control) {
  std::vector<unsigned char> block(512, 0x5A);
  const worm_result written = writeWormStore(context, 512, block.data(), 1);
  FUZZ_CHECK(written == Expected(control, "writeWormStore"), "writeWormStore: wrong result");
  std::vector<unsigned char> back(512, 0);
  const worm_result read = readWormStore(context, back.data(), 512, 1);
  FUZZ_CHECK(read == Expected(control, "readWormStore"), "readWormStore: wrong result");
  if (written == WORM_ERROR_NOERROR && read == WORM_ERROR_NOERROR) FUZZ_CHECK(back == block, "the store lost a write");
}

void CheckInfo(WormContext* context, const Control& control) {
  FUZZ_CHECK(worm_keepalive_configure(context, 30) == Expected(control, "worm_keepalive_configure"),
             "worm_keepalive_configure: wrong result");
  WormInfo* info = worm_info_new(context);
  FUZZ_CHECK((info == nullptr) == control.FailureOf("worm_info_new").has_value(), "worm_info_new: wrong result");
  if (info == nullptr) return;
  FUZZ_CHECK(worm_info_read(info) == Expected(control, "worm_info_read"), "worm_info_read: wrong result");
  worm_info_free(info);
}

void CheckLibrary(const std::string& folder, const Control& control) {
  WormContext* context = nullptr;
  const worm_result opened = worm_init(&context, folder.c_str());
  FUZZ_CHECK(opened == Expected(control, "worm_init"), "worm_init: wrong result");
  if (opened != WORM_ERROR_NOERROR) {
    FUZZ_CHECK(context == nullptr, "a failed worm_init handed out a context");
    return;
  }
  CheckInfo(context, control);
  CheckCommand(context, control);
  CheckStore(context, control);
  FUZZ_CHECK(worm_cleanup(context) == WORM_ERROR_NOERROR, "cleanup failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const Control control = ornika::sim::ParseControl(content);
  CheckParsed(control);
  if (control.delayMs > 1) return 0;  // a longer delay would slow every run down
  const std::string& folder = ornika::fuzz::ProcessTempFolder();
  ornika::fuzz::WriteFileOrDie(folder + "/TSE_INFO.DAT", "{}");
  ornika::fuzz::WriteFileOrDie(folder + "/SIM_CONTROL.json", content);
  std::error_code ignored;
  std::filesystem::remove(folder + "/SIM_JOURNAL.txt", ignored);
  std::filesystem::remove(folder + "/WORM_STORE.BIN", ignored);
  CheckLibrary(folder, control);
  return 0;
}
