// TSEs plugged in and pulled out while the service runs and clients work with another TSE.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "e2e/service_fixture.hpp"

namespace ornika::test {
namespace {

constexpr const char* kSteady = "aaaa0001";
constexpr const char* kPlugged = "bbbb0002";

// Runs whole sessions on one TSE, one after the other, until told to stop; counts the sessions
// and records every answer that was not the expected one.
class SessionWorker {
 public:
  SessionWorker(std::unique_ptr<HTTPSClient> client, std::string serial)
      : client_(std::move(client)), serial_(std::move(serial)), thread_([this] { Run(); }) {}
  ~SessionWorker() { Stop(); }
  SessionWorker(const SessionWorker&) = delete;
  SessionWorker& operator=(const SessionWorker&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] int Sessions() const { return sessions_; }
  [[nodiscard]] const std::vector<std::string>& Problems() const { return problems_; }  // after Stop

 private:
  void Run() {
    const std::string tse = std::string(kAPI) + "/tse/" + serial_;
    while (!stop_) {
      const auto lock = client_->TryRequest("GET", tse + "/lock");
      if (!lock || lock->status != 200) {
        problems_.push_back("lock: " + (lock ? lock->body : lock.error()));
        return;
      }
      const std::string token = lock->body.substr(8, lock->body.find('}') - 8);
      const std::string session = tse + "/" + token;
      const auto command = client_->TryRequest("POST", session + "/sendCommand", DataBody("work"));
      if (!command || command->status != 200 || command->body != "{\"data\":\"" + ToBase64("work") + "\"}\n") {
        problems_.push_back("sendCommand: " + (command ? command->body : command.error()));
      }
      const auto unlock = client_->TryRequest("GET", session + "/unlock");
      if (!unlock || unlock->status != 200) problems_.push_back("unlock: " + (unlock ? unlock->body : unlock.error()));
      ++sessions_;
    }
  }

  std::unique_ptr<HTTPSClient> client_;
  std::string serial_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sessions_{0};
  std::vector<std::string> problems_;  // written by the worker's thread only, read after Stop
  std::thread thread_;                 // last: starts when everything above exists
};

class DetectionTest : public ServiceTest {};

TEST_F(DetectionTest, TSEPluggedInAndPulledOutWhileClientsWork) {
  PlugTSE("tse-a", WithSerial(kSteady));
  StartService();
  SessionWorker worker(NewClient(), kSteady);

  // Plugged in: admitted by the next detection pass, listed after the first TSE.
  const std::size_t mark = Service().LineCount();
  SimulatedTSE& plugged = PlugTSE("tse-b", WithSerial(kPlugged));
  ExpectLogLine(std::string("TSE added, Serial Number: ") + kPlugged + ", Path: " + plugged.Folder(), kDetectionWait,
                mark);
  EXPECT_EQ(Client().Get(std::string(kAPI) + "/tses").body,
            std::string("[\"") + kSteady + "\",\"" + kPlugged + "\"]\n");
  ASSERT_EQ(Lock(kPlugged), 1);
  const std::string session = std::string(kAPI) + "/tse/" + kPlugged + "/1";
  EXPECT_EQ(DecodeDataAnswer(Client().Post(session + "/sendCommand", DataBody("hello"))), "hello");

  // Pulled out in the middle of its session: removed by the next pass; every request naming it,
  // an unlock and a new lock included, finds no TSE.
  const std::size_t unplugMark = Service().LineCount();
  plugged.Unplug();
  ExpectLogLine(std::string("TSE removed, Serial Number: ") + kPlugged + ", Path: " + plugged.Folder(), kDetectionWait,
                unplugMark);
  for (const std::string& target :
       {session + "/readInfo", session + "/unlock", std::string(kAPI) + "/tse/" + kPlugged + "/lock"}) {
    SCOPED_TRACE(target);
    const auto answer = Client().Get(target);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "TSE not found\n");
  }
  EXPECT_EQ(Client().Get(std::string(kAPI) + "/tses").body, std::string("[\"") + kSteady + "\"]\n");

  worker.Stop();
  EXPECT_TRUE(worker.Problems().empty()) << worker.Problems().front();
  EXPECT_GT(worker.Sessions(), 0);
}

}  // namespace
}  // namespace ornika::test
