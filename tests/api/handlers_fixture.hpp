// A connected-TSE list with fake TSEs and a captured process log, for calling the endpoint
// handlers directly: no router, no network. Answers start with the Content-Type that the
// authentication wrapper sets before any handler runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "devices/tse_device_list.hpp"
#include "http/http_types.hpp"
#include "support/fake_tse_context.hpp"
#include "support/memory_log_output.hpp"

namespace ornika::test {

inline constexpr const char* kJson = "application/json";
inline constexpr const char* kPlainText = "text/plain; charset=utf-8";
inline constexpr const char* kSerial = "0a1b2c3d";

using HandlerFunction = void (*)(TSEDeviceList&, ResponseWriter&, const Request&, const RouteParams&);

// What a client receives.
struct Answer {
  int status = 200;
  std::string contentType;
  std::string body;
};

inline RouteParams SessionParams(const std::string& serialNumber, const std::string& sessionToken,
                                 const std::string& path1 = "") {
  std::vector<std::pair<std::string, std::string>> values = {{"serialNumber", serialNumber},
                                                             {"sessionToken", sessionToken}};
  if (!path1.empty()) values.emplace_back("path1", path1);
  return RouteParams(std::move(values));
}

class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.SetSupportedCustomizationIdentifiers({FakeTSEIdentity{}.customizationIdentifier});
    tse_ = Plug("/media/tse1", kSerial);
  }

  std::shared_ptr<FakeTSE> Plug(const std::string& mountpoint, const std::string& serialNumber) {
    auto tse = factory_.Plug(mountpoint, test::Serial(serialNumber));
    list_.AddTSE(mountpoint, std::chrono::system_clock::now());
    out_->Clear();
    return tse;
  }

  // The TSE pulled out and plugged in again: a new device, never locked, whose tokens go on
  // from the old device's.
  void Replug() {
    list_.RemoveTSE(tse_->Mountpoint());
    list_.AddTSE(tse_->Mountpoint(), std::chrono::system_clock::now());
    out_->Clear();
  }

  std::shared_ptr<TSEDevice> Device(const std::string& serialNumber = kSerial) {
    return list_.GetTSEBySerialNumber(serialNumber).second;
  }

  Answer Call(HandlerFunction handler, const RouteParams& params, const std::string& query = "",
              const std::string& body = "", std::stop_token clientGone = {}) {
    Request r;
    r.clientGone = std::move(clientGone);
    r.method = body.empty() ? "GET" : "POST";
    r.rawQuery = query;
    r.body = body;
    ResponseWriter w;
    w.Header().Set("Content-Type", kJson);
    handler(list_, w, r, params);
    return {w.Status(), w.Headers().Get("Content-Type"), w.Body()};
  }

  // The calls that reach the TSE through a session.
  int DataCalls() const {
    return tse_->Calls(FakeCall::ReadInfo) + tse_->Calls(FakeCall::SendCommand) + tse_->Calls(FakeCall::ReadWormStore) +
           tse_->Calls(FakeCall::WriteWormStore);
  }

  // Messages of the entries at `level` ("ERROR", "PANIC", ...), in order.
  std::vector<std::string> Logged(const std::string& level) const {
    std::vector<std::string> messages;
    for (const auto& line : out_->Lines()) {
      const auto entry = ParseLogEntry(line, true);
      if (entry.level == level) messages.push_back(entry.message);
    }
    return messages;
  }

  // Declared first so that it outlives the devices, whose timers may still log.
  std::shared_ptr<MemoryLogOutput> out_ = std::make_shared<MemoryLogOutput>();
  ScopedProcessLogger logger_{NewMemoryLogger(Level::Debug, out_)};
  FakeTSEFactory factory_;
  TSEDeviceList list_{factory_.Factory()};
  std::shared_ptr<FakeTSE> tse_;
};

inline void ExpectAnswer(const Answer& got, const Answer& want) {
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.contentType, want.contentType);
  EXPECT_EQ(got.body, want.body);
}

}  // namespace ornika::test
