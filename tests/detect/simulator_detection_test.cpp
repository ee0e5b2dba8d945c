// The registry and the detection loop over the real TSE context and the simulated TSE library:
// TSE folders under a mount root come and go, answer operations, and stop responding.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/constants.hpp"
#include "detect/tse_detect.hpp"
#include "support/devices_log_capture.hpp"
#include "support/devices_temp_dir.hpp"
#include "worm/error.hpp"
#include "worm/tse_context.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::DevicesLogCapture;
using test::DevicesTempDir;

class SimulatorDetectionTest : public ::testing::Test {
 protected:
  ~SimulatorDetectionTest() override = default;  // the listener's stop is requested, then it is joined

  // A simulated TSE: its folder with an identity file.
  std::string PlugTSE(const std::string& name, const std::string& serial, const std::string& identifier = "NEBK") {
    root_.WriteFile(name + "/TSE_INFO.DAT",
                    R"({"serialNumber":")" + serial + R"(","customizationIdentifier":")" + identifier + R"("})");
    return root_.At(name);
  }
  void StartListener() {
    listener_ = std::jthread([this](const std::stop_token& quit) {
      StartTSEListener(
          list_, root_.Path(), SupportedFlavors.at("Quandel").supportedCustomizationIdentifiers, quit, 1ms,
          [] { return std::chrono::system_clock::now(); }, 10, logs_.Log());
    });
  }

  DevicesTempDir root_;
  DevicesLogCapture logs_;
  TSEDeviceList list_{[this](const std::string& path) { return NewWormContext(path, logs_.Log()); }, logs_.Log(), 1h};
  std::jthread listener_;  // last: stopped and joined before the members it uses go
};

TEST_F(SimulatorDetectionTest, AdmitsListsAndRemovesSimulatedTSEsAsTheirFoldersComeAndGo) {
  const std::string first = PlugTSE("tse1", "0A1B2C3D");
  PlugTSE("foreign", "FF01", "HOLM");
  StartListener();
  ASSERT_TRUE(logs_.WaitFor("TSE added, Serial Number: 0a1b2c3d, Path: " + first));
  ASSERT_TRUE(logs_.WaitFor("Unsupported TSE detected, skipped adding TSE: " + root_.At("foreign")));

  const std::string second = PlugTSE("tse2", "BEEF");
  ASSERT_TRUE(logs_.WaitFor("TSE added, Serial Number: beef, Path: " + second));
  EXPECT_EQ(list_.SerialNumberList(), (std::vector<std::string>{"0a1b2c3d", "beef"}));

  // A session on the real context: commands echo, the store keeps what is written.
  auto device = list_.GetTSEBySerialNumber("beef").second;
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->Reserve(30s), 1);
  EXPECT_EQ(device->SendCommand(Bytes{1, 2, 3}).value(), (Bytes{1, 2, 3}));
  const Bytes block(512, 0x5a);
  EXPECT_TRUE(device->WriteWormStore(block, 512));
  EXPECT_EQ(device->ReadWormStore(512, 1).value(), block);

  // Pulled out while the session holds it: removed; the device then fails as an I/O error.
  root_.Remove("tse2");
  ASSERT_TRUE(logs_.WaitFor("TSE removed, Serial Number: beef, Path: " + second));
  EXPECT_EQ(list_.GetTSEBySerialNumber("beef").second, nullptr);
  EXPECT_EQ(device->SendCommand(Bytes{1}).error().LibraryCode(), WormErrorIO);
  device->Release();
  EXPECT_EQ(list_.SerialNumberList(), std::vector<std::string>{"0a1b2c3d"});
}

TEST_F(SimulatorDetectionTest, TSEThatStopsRespondingIsRemovedAndAdmittedAgain) {
  const std::string path = PlugTSE("tse1", "0A1B");
  StartListener();
  ASSERT_TRUE(logs_.WaitFor("TSE added, Serial Number: 0a1b, Path: " + path));
  auto device = list_.GetTSEBySerialNumber("0a1b").second;
  ASSERT_NE(device, nullptr);
  root_.WriteFile("tse1/SIM_CONTROL.json", R"({"fail":{"sendCommandWithLength":3}})");
  const auto failed = device->SendCommand(Bytes{7});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().LibraryCode(), WormErrorIO);
  EXPECT_TRUE(device->IsDead());
  ASSERT_TRUE(logs_.WaitFor("Removing not-responding TSE 0a1b at mountpoint \"" + path + "\""));
  ASSERT_TRUE(logs_.WaitForCount("TSE added, Serial Number: 0a1b, Path: " + path, 2));
  const auto again = list_.GetTSEBySerialNumber("0a1b").second;
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, device);
  EXPECT_EQ(again->LockToken(), 0);
}

}  // namespace
}  // namespace ornika
