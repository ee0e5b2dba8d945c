#include "worm/tse_context.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "common/hex.hpp"
#include "worm/error.hpp"
#include "worm/limits.hpp"
#include "worm_library.h"

namespace ornika {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

// The library's unsigned result code read as the signed code an error carries (-2 stays -2).
std::int32_t CodeOf(worm_result result) { return static_cast<std::int32_t>(result); }

Error Refused(const char* msg) { return NewWormError(msg, WormErrorInvalidParameter); }

// An information record is released exactly once, on whichever way its operation ends.
struct InfoRecordFree {
  void operator()(WormInfo* info) const noexcept { worm_info_free(info); }
};
using InfoRecord = std::unique_ptr<WormInfo, InfoRecordFree>;

// A library handle not yet owned by a context (released if making the context fails).
struct ContextCleanup {
  void operator()(WormContext* handle) const noexcept { worm_cleanup(handle); }
};
using ContextHandle = std::unique_ptr<WormContext, ContextCleanup>;

// The offset reaches the library widened with its sign: -1 becomes 0xFFFFFFFFFFFFFFFF.
file_offset_t WidenOffset(std::int32_t offset) { return static_cast<file_offset_t>(static_cast<std::int64_t>(offset)); }

// Blocks for a write of `length` bytes: length / 512 raised to the next whole number. The
// product with 1/512 is exact in double precision for every length a write may have.
std::size_t WriteBlockCount(std::size_t length) {
  return static_cast<std::size_t>(std::ceil(static_cast<double>(length) * 0.001953125));
}

// The serial number's bytes as lower-case hexadecimal; none when the library gives none.
std::string SerialNumberText(const unsigned char* data, worm_uint length) {
  if (data == nullptr) return {};
  return LowerHex(std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)));
}

// Seconds since 1970-01-01 UTC, read as a signed number. The clock's range (about 292 years
// either side of 1970) cannot hold every 64-bit value; values beyond it are held at its ends
// rather than overflowing.
system_clock::time_point FromUnixSeconds(worm_uint value) {
  using Seconds = std::chrono::seconds;
  constexpr auto kLatest = std::chrono::duration_cast<Seconds>(system_clock::duration::max()).count();
  constexpr auto kEarliest = std::chrono::duration_cast<Seconds>(system_clock::duration::min()).count();
  const auto seconds = std::clamp(static_cast<std::int64_t>(value), kEarliest, kLatest);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(Seconds(seconds)));
}

class wormContext final : public TSEContext {
 public:
  wormContext(Logger& logger, std::string path, ContextHandle handle)
      : logger_(logger), path_(std::move(path)), wormContext_(std::move(handle)) {}
  wormContext(const wormContext&) = delete;
  wormContext& operator=(const wormContext&) = delete;
  // An owner that never called Free still does not leak the library's context (no log line:
  // the logger may be gone by then).
  ~wormContext() override = default;

  Result<system_clock::time_point> CertificateExpirationDate() override {
    return QueryInfo<system_clock::time_point>(
        [](const WormInfo* info) { return FromUnixSeconds(worm_info_certificateExpirationDate(info)); });
  }

  Result<std::string> CustomizationIdentifier() override {
    return QueryInfo<std::string>([](const WormInfo* info) {
      const unsigned char* identifier = nullptr;
      int length = 0;
      worm_info_customizationIdentifier(info, &identifier, &length);
      if (identifier == nullptr || length <= 0) return std::string();
      return std::string(reinterpret_cast<const char*>(identifier), static_cast<std::size_t>(length));
    });
  }

  void Free() override {
    if (!wormContext_) return;
    logger_.Debug("Freeing worm context {} (mountpoint: {}):", fmt::ptr(wormContext_.get()), path_);
    wormContext_.reset();  // worm_cleanup; its result is of no use to anyone
  }

  [[nodiscard]] std::string GetMountpoint() const override { return path_; }

  Result<std::string> GetSerialNumber() override {
    return QueryInfo<std::string>([](const WormInfo* info) {
      const unsigned char* serial = nullptr;
      worm_uint length = 0;
      worm_info_tseSerialNumber(info, &serial, &length);
      return SerialNumberText(serial, length);
    });
  }

  Result<bool> IsDevelopmentFirmware() override {
    return QueryInfo<bool>([](const WormInfo* info) { return worm_info_isDevelopmentFirmware(info) != 0; });
  }

  Result<void> KeepAliveConfigure(std::int32_t interval) override {
    const worm_result code = worm_keepalive_configure(wormContext_.get(), interval);
    if (code == WORM_ERROR_NOERROR) return {};
    logger_.Error("Keep alive configure, error:{}", CodeOf(code));
    return std::unexpected(NewWormError("Keep alive configure failed", CodeOf(code)));
  }

  Result<Bytes> ReadInfo() override {
    auto raw = QueryInfo<Bytes>([](const WormInfo* info) {
      const unsigned char* data = nullptr;
      worm_uint length = 0;
      worm_info_raw(info, &data, &length);
      if (data == nullptr) return Bytes();
      return Bytes(data, data + length);
    });
    if (!raw) logger_.Error("Reading info failed, error:{}", raw.error());
    return raw;
  }

  Result<Bytes> ReadWormStore(std::int32_t offset, std::int32_t numBlocks) override {
    if (numBlocks < 1 || numBlocks > kMaxBlockCount) return std::unexpected(Refused("Read worm store failed"));
    const auto blocks = static_cast<std::size_t>(numBlocks);
    Bytes buffer(blocks * kWormBlockSize, 0);
    const worm_result code = TimedCall(
        "ReadWormStore", [&] { return readWormStore(wormContext_.get(), buffer.data(), WidenOffset(offset), blocks); });
    if (code != WORM_ERROR_NOERROR) {
      logger_.Error("Read worm store, error:{}", CodeOf(code));
      return std::unexpected(NewWormError("Read worm store failed", CodeOf(code)));
    }
    return buffer;
  }

  Result<Bytes> SendCommand(const Bytes& cmd) override {
    if (cmd.empty() || cmd.size() > kMaxCommandLength) {
      return std::unexpected(Refused("Send command with length failed"));
    }
    Bytes command = cmd;  // the library takes the command through a non-const pointer
    Bytes response(kResponseBufferSize, 0);
    auto length = static_cast<std::uint16_t>(kResponseBufferSize);
    const worm_result code = TimedCall("SendCommand", [&] {
      return sendCommandWithLength(wormContext_.get(), command.data(), static_cast<std::uint16_t>(command.size()),
                                   response.data(), &length);
    });
    if (code != WORM_ERROR_NOERROR) {
      logger_.Debug("Send command error:{}", CodeOf(code));
      return std::unexpected(NewWormError("Send command with length failed", CodeOf(code)));
    }
    if (length > kResponseBufferSize) {
      logger_.Error(
          "SendCommand: the library reported a response length of {} bytes, more than the {}-byte "
          "buffer; the response is cut to {} bytes",
          length, kResponseBufferSize, kResponseBufferSize);
      length = static_cast<std::uint16_t>(kResponseBufferSize);
    }
    response.resize(length);
    return response;
  }

  Result<void> WriteWormStore(const Bytes& data, std::int32_t offset) override {
    if (data.empty() || data.size() > kMaxWriteLength) return std::unexpected(Refused("Write worm store failed"));
    const std::size_t blocks = WriteBlockCount(data.size());
    Bytes buffer(blocks * kWormBlockSize, 0);
    std::copy(data.begin(), data.end(), buffer.begin());
    const worm_result code = TimedCall("WriteWormStore", [&] {
      return writeWormStore(wormContext_.get(), WidenOffset(offset), buffer.data(), blocks);
    });
    if (code == WORM_ERROR_NOERROR) return {};
    logger_.Error("Write worm store, error:{}", CodeOf(code));
    return std::unexpected(NewWormError("Write worm store failed", CodeOf(code)));
  }

 private:
  // One library call between its debug lines "<name> start" and "<name> end, duration: <n>ms"
  // with the whole milliseconds it took; the end line is written whatever the result.
  template <class Call>
  worm_result TimedCall(std::string_view name, Call&& call) {
    const auto start = steady_clock::now();
    logger_.Debug("{} start", name);
    const worm_result code = std::forward<Call>(call)();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
    logger_.Debug("{} end, duration: {}ms", name, elapsed.count());
    return code;
  }

  // A read record of the TSE's current information, or the read's failure (the record then
  // already released). A library that cannot allocate a record is a panic.
  Result<InfoRecord> readWormInfo() {
    InfoRecord record(worm_info_new(wormContext_.get()));
    if (!record) logger_.Panic("Allocating info failed");
    const worm_result code = TimedCall("ReadWormInfo", [&] { return worm_info_read(record.get()); });
    if (code != WORM_ERROR_NOERROR) {
      logger_.Error("Reading info failed, error:{}", CodeOf(code));
      return std::unexpected(NewWormError("Worm info read failed", CodeOf(code)));
    }
    return record;
  }

  // Reads the information anew and answers from it; the result is copied out of the record
  // before the record is released.
  template <class T, class Query>
  Result<T> QueryInfo(Query&& query) {
    const auto record = readWormInfo();
    if (!record) return std::unexpected(record.error());
    return std::forward<Query>(query)(static_cast<const WormInfo*>(record->get()));
  }

  Logger& logger_;
  const std::string path_;
  ContextHandle wormContext_;
};

}  // namespace

Result<std::unique_ptr<TSEContext>> NewWormContext(const std::string& path, Logger& logger) {
  WormContext* opened = nullptr;
  worm_result code = WORM_ERROR_NOERROR;
  {
    // The library gets a NUL-terminated copy of the path, released once worm_init returned.
    const std::string mountPoint = path;
    code = worm_init(&opened, mountPoint.c_str());
  }
  if (code != WORM_ERROR_NOERROR) {
    logger.Error("Worm init failed, error: {}", CodeOf(code));
    return std::unexpected(NewWormError("Worm init failed", CodeOf(code)));
  }
  ContextHandle handle(opened);
  logger.Debug("Initialized worm context {} (mountpoint: {}):", fmt::ptr(opened), path);
  return std::make_unique<wormContext>(logger, path, std::move(handle));
}

std::string GetLibraryVersion() {
  const char* version = worm_getVersion();
  return version == nullptr ? std::string() : std::string(version);
}

}  // namespace ornika
