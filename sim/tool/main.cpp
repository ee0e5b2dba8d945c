// tse-sim-tool: creates simulated TSE folders and prints their identity, so that demos,
// benchmarks and tests need no hand-written TSE_INFO.DAT. The identity it prints is read back
// through the simulated library, exactly as the service reads it.
#include <openssl/evp.h>

#include <charconv>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calendar.hpp"
#include "worm_library.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = R"(Usage:
  tse-sim-tool create <folder> [--serial HEX] [--id TEXT] [--dev N] [--expiry SECONDS]
                               [--write-once]
  tse-sim-tool show <folder>
  tse-sim-tool --help

create  Creates <folder> (and its parents) and writes its TSE_INFO.DAT, replacing an
        existing one; the WORM store and control files are left as they are. Then prints
        the identity like show.
          --serial HEX      serial number, even-length hexadecimal (default: SHA-256 of
                            <folder> exactly as written here, fixed in the file so that
                            the TSE keeps it whatever path it is opened by later)
          --id TEXT         customization identifier (default NEBK)
          --dev N           development-firmware value, an integer (default 0)
          --expiry SECONDS  certificate expiry, seconds since 1970-01-01 UTC
                            (default 4102444800, 2100-01-01)
          --write-once      a write-once WORM store, as a real TSE has: a write that
                            touches a byte written before (the zeros that fill a
                            block included) fails with TSE error code 16 and changes
                            nothing; without it a write overwrites
show    Opens <folder> through the simulated TSE library and prints its identity:
          serialNumber: lower-case hexadecimal
          customizationIdentifier: the identifier's text
          developmentFirmware: the integer value
          certificateExpirationDate: seconds (UTC date and time)
          writeOnce: true (only for a write-once store)
Exit status: 0 on success, 1 when the folder cannot be created or read, 2 on wrong usage.
)";

// What RunCreate gathers from the command line and Create writes out. The defaults here are also
// stated in kUsage, so change both together. An unset serial makes Create derive one from the
// folder's path.
struct CreateOptions {
  std::string folder;
  std::optional<std::string> serial;
  std::string identifier = "NEBK";
  long long development = 0;
  unsigned long long expiry = 4102444800ULL;
  bool writeOnce = false;
};

// Two digits per byte, high half first, so the byte 10 becomes "0a". With length 0 the data
// pointer is not read and the text is empty.
std::string Hex(const unsigned char* data, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

// Accepts both letter cases: "0aF1" passes, while "0aF" is refused for its odd length. Create
// stores the digits as typed; Show prints lower case because it formats the bytes with Hex.
bool IsHexSerial(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The buffer has room for the largest digest OpenSSL supports; SHA-256 fills 32 bytes of it, which
// gives 64 digits.
std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
  return Hex(digest, length);
}

// The whole text must be the number: "12x" is refused because parsing stops before its end.
// Leading spaces, a plus sign and values outside T are refused too, and a minus sign is accepted
// only for a signed T.
template <class T>
std::optional<T> ParseInteger(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether the folder's information makes its store write-once (read as the file stands: the
// library's interface does not tell).
bool IsWriteOnce(const std::string& folder) {
  std::ifstream in(std::filesystem::path(folder) / "TSE_INFO.DAT", std::ios::binary);
  // With exceptions turned off, a file that is missing or is not JSON gives a discarded value,
  // which the object test below turns into false.
  const auto info = nlohmann::json::parse(in, nullptr, false);
  if (!info.is_object()) return false;
  const auto member = info.find("writeOnce");
  // The type is tested before the value is taken, since get<bool> throws on a member of another
  // type.
  return member != info.end() && member->is_boolean() && member->get<bool>();
}

std::string UtcText(worm_uint seconds) {
  // Up to the end of the year 9999, as four-digit years go.
  constexpr worm_uint kLastSecond = 253402300799;
  // The expiry can be any 64-bit number, so the limit is tested before the conversion to time_t.
  // The limit itself is 9999-12-31 23:59:59; the default 4102444800 prints as "2100-01-01 00:00:00
  // UTC".
  if (seconds > kLastSecond) return "out of range";
  const std::tm utc = ornika::platform::UTCCalendar(static_cast<std::time_t>(seconds));
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// Reads the identity through the library and prints it.
int Show(const std::string& folder) {
  WormContext* context = nullptr;
  if (const worm_result code = worm_init(&context, folder.c_str()); code != WORM_ERROR_NOERROR) {
    std::cerr << "tse-sim-tool: cannot open a simulated TSE at " << folder << " (library code " << code << ")\n";
    return kExitFailure;
  }
  WormInfo* info = worm_info_new(context);
  // A null info is treated as a failed read, so both cases share the message and the clean-up
  // below.
  const worm_result code = info == nullptr ? WORM_ERROR_IO : worm_info_read(info);
  if (code != WORM_ERROR_NOERROR) {
    std::cerr << "tse-sim-tool: cannot read the information of " << folder << " (library code " << code << ")\n";
  } else {
    // The library hands out pointers into the record behind `info`, so everything is printed
    // before that record is freed.
    const unsigned char* serial = nullptr;
    worm_uint serialLength = 0;
    worm_info_tseSerialNumber(info, &serial, &serialLength);
    const unsigned char* identifier = nullptr;
    int identifierLength = 0;
    worm_info_customizationIdentifier(info, &identifier, &identifierLength);
    const worm_uint expiry = worm_info_certificateExpirationDate(info);
    std::cout << "serialNumber: " << Hex(serial, static_cast<std::size_t>(serialLength)) << "\n"
              << "customizationIdentifier: "
              << std::string_view(reinterpret_cast<const char*>(identifier), static_cast<std::size_t>(identifierLength))
              << "\n"
              << "developmentFirmware: " << worm_info_isDevelopmentFirmware(info) << "\n"
              << "certificateExpirationDate: " << expiry << " (" << UtcText(expiry) << ")\n";
    if (IsWriteOnce(folder)) std::cout << "writeOnce: true\n";
  }
  // The info goes before the context, because worm_info_free still uses the record's context to
  // journal its call.
  if (info != nullptr) worm_info_free(info);
  worm_cleanup(context);
  return code == WORM_ERROR_NOERROR ? 0 : kExitFailure;
}

// Ends by calling Show, so success also means that the library could open and read what was just
// written. A folder that already exists is no error.
int Create(const CreateOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(options.folder, ec);
  if (ec) {
    std::cerr << "tse-sim-tool: cannot create " << options.folder << ": " << ec.message() << "\n";
    return kExitFailure;
  }
  nlohmann::json info = {
      {"serialNumber", options.serial.value_or(Sha256Hex(options.folder))},
      {"customizationIdentifier", options.identifier},
      {"developmentFirmware", options.development},
      {"certificateExpirationDate", options.expiry},
  };
  // Written only when asked for; without the member the identity keeps its default of false.
  if (options.writeOnce) info["writeOnce"] = true;
  const auto path = std::filesystem::path(options.folder) / "TSE_INFO.DAT";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << info.dump(2) << "\n";
  out.close();
  // Tested after close, which flushes the buffer, so a failure to open, write or flush is caught
  // here.
  if (!out) {
    std::cerr << "tse-sim-tool: cannot write " << path.string() << "\n";
    return kExitFailure;
  }
  return Show(options.folder);
}

// Hands back the exit status, so a caller can report the error and leave in one return statement.
int UsageError(const std::string& message) {
  std::cerr << "tse-sim-tool: " << message << "\n" << kUsage;
  return kExitUsage;
}

// The first argument is taken as the folder whatever it looks like; the rest are options, and a
// repeated one overrides the earlier value. Create is called only after all of them have been
// accepted, so wrong usage leaves the disk untouched.
int RunCreate(const std::vector<std::string_view>& args) {
  if (args.empty()) return UsageError("create needs a folder");
  CreateOptions options;
  options.folder = std::string(args[0]);
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const std::string_view flag = args[i];
    if (flag == "--write-once") {
      options.writeOnce = true;
      // Cancels half of the loop's step of two. With --write-once at index 1, i drops to 0 and the
      // loop moves it to 2, the next option. As i starts at 1, it cannot go below zero.
      --i;  // a flag without a value
      continue;
    }
    // Comes before the option is recognised, so an unknown option in last place is reported as
    // lacking a value.
    if (i + 1 >= args.size()) return UsageError(std::string(flag) + " needs a value");
    const std::string_view value = args[i + 1];
    if (flag == "--serial") {
      if (!IsHexSerial(value)) return UsageError("--serial needs even-length hexadecimal");
      options.serial = std::string(value);
    } else if (flag == "--id") {
      options.identifier = std::string(value);
    } else if (flag == "--dev") {
      // Parsed as an int, the type in which the library reports this value, so a larger number is
      // refused here.
      const auto n = ParseInteger<int>(value);
      if (!n) return UsageError("--dev needs an integer");
      options.development = *n;
    } else if (flag == "--expiry") {
      const auto n = ParseInteger<unsigned long long>(value);
      if (!n) return UsageError("--expiry needs a non-negative integer");
      options.expiry = *n;
    } else {
      return UsageError("unknown option " + std::string(flag));
    }
  }
  return Create(options);
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which lives as long as the program, so no text is copied until a
  // folder or option value is stored.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // Requested help goes to standard output with status 0, whereas UsageError prints the same
    // text to standard error.
    std::cout << kUsage;
    return 0;
  }
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (args[0] == "create") return RunCreate(rest);
  if (args[0] == "show") {
    if (rest.size() != 1) return UsageError("show needs exactly one folder");
    return Show(std::string(rest[0]));
  }
  return UsageError("unknown command " + std::string(args[0]));
}
