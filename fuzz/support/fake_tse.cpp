/*
 * Answers the TSE context interface from memory, on state that the caller also holds. The factory
 * picks a state by mount point and wraps it in a context, so contexts opened on one mount point
 * see the same store, counter and failure flag. Command, info and store calls pass through Enter
 * first, which counts them and may fail them; the identity and keep-alive calls skip it and
 * succeed even on a failing TSE.
 */
#include "support/fake_tse.hpp"

#include <algorithm>

#include "worm/error.hpp"
#include "worm/limits.hpp"

namespace ornika::fuzz {
namespace {

class FakeContext final : public TSEContext {
 public:
  explicit FakeContext(std::shared_ptr<FakeTSEState> state) : state_(std::move(state)) {}

  Result<std::chrono::system_clock::time_point> CertificateExpirationDate() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(4102444800));  // 2100
  }
  Result<std::string> CustomizationIdentifier() override { return std::string("NEBK"); }
  void Free() override {}
  [[nodiscard]] std::string GetMountpoint() const override { return "/fuzz/" + state_->serialNumber; }
  Result<std::string> GetSerialNumber() override { return state_->serialNumber; }
  Result<bool> IsDevelopmentFirmware() override { return true; }
  Result<void> KeepAliveConfigure(std::int32_t) override { return {}; }

  Result<Bytes> ReadInfo() override {
    if (auto entered = Enter(); !entered) return std::unexpected(entered.error());
    return Bytes(kResponseBufferSize, 0x49);
  }
  Result<Bytes> ReadWormStore(std::int32_t offset, std::int32_t numBlocks) override {
    if (auto entered = Enter(); !entered) return std::unexpected(entered.error());
    if (offset < 0 || numBlocks < 1) return std::unexpected(NewWormError("fake: out of range", 1));
    const std::size_t begin = static_cast<std::size_t>(offset);
    const std::size_t length = static_cast<std::size_t>(numBlocks) * kWormBlockSize;
    // The offset is in bytes but the length was given in blocks, so both are compared as bytes
    // here; at offset 1048576 even one block is refused.
    if (begin + length > kFakeStoreBytes) return std::unexpected(NewWormError("fake: out of range", 1));
    Bytes out(length, 0);
    // Bytes past the current end of the store stay zero, so a range never written reads as zeros
    // rather than failing.
    for (std::size_t i = 0; i < length && begin + i < state_->store.size(); ++i) out[i] = state_->store[begin + i];
    return out;
  }
  Result<Bytes> SendCommand(const Bytes& cmd) override {
    if (auto entered = Enter(); !entered) return std::unexpected(entered.error());
    return Bytes(cmd.begin(), cmd.begin() + static_cast<std::ptrdiff_t>(std::min(cmd.size(), kResponseBufferSize)));
  }
  Result<void> WriteWormStore(const Bytes& data, std::int32_t offset) override {
    if (auto entered = Enter(); !entered) return entered;
    // Rounds up to whole blocks: one byte takes one block, and one byte more than a block takes
    // two. The rest of the last block is zeroed below, overwriting what it held.
    const std::size_t blocks = (data.size() + kWormBlockSize - 1) / kWormBlockSize;
    if (offset < 0 || data.empty() || static_cast<std::size_t>(offset) + blocks * kWormBlockSize > kFakeStoreBytes) {
      return std::unexpected(NewWormError("fake: out of range", 1));
    }
    const std::size_t begin = static_cast<std::size_t>(offset);
    if (state_->store.size() < begin + blocks * kWormBlockSize) state_->store.resize(begin + blocks * kWormBlockSize);
    std::copy(data.begin(), data.end(), state_->store.begin() + static_cast<std::ptrdiff_t>(begin));
    std::fill_n(state_->store.begin() + static_cast<std::ptrdiff_t>(begin + data.size()),
                blocks * kWormBlockSize - data.size(), 0);
    return {};
  }

 private:
  Result<void> Enter() {
    // Counts before the failure check, so a refused operation still shows that a request got
    // through.
    ++state_->operations;
    if (state_->failing) return std::unexpected(NewWormError("fake: input/output error", WormErrorIO));
    return {};
  }

  std::shared_ptr<FakeTSEState> state_;
};

}  // namespace

ContextFactory FakeTSEFactory(std::shared_ptr<FakeTSEState> a, std::shared_ptr<FakeTSEState> b,
                              std::shared_ptr<FakeTSEState> c) {
  return [a, b, c](const std::string& mountpoint) -> Result<std::unique_ptr<TSEContext>> {
    for (const auto& state : {a, b, c}) {
      if (mountpoint == "/fuzz/" + state->serialNumber) return std::make_unique<FakeContext>(state);
    }
    return std::unexpected(NewWormError("fake: no TSE", WormErrorIO));
  };
}

}  // namespace ornika::fuzz
