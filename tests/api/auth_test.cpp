#include "api/auth.hpp"

#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>
#include <stdexcept>
#include <vector>

#include "devices/tse_device_list.hpp"
#include "support/memory_log_output.hpp"

namespace ornika {
namespace {

std::string Base64(const std::string& text) {
  std::string out(boost::beast::detail::base64::encoded_size(text.size()), '\0');
  out.resize(boost::beast::detail::base64::encode(out.data(), text.data(), text.size()));
  return out;
}

// Records the admission-control calls, in order.
class RecordingClientsManager final : public HTTPClientManagerInterface {
 public:
  void DelayRequestIfTooManyClients(std::size_t amount) override { calls.push_back("delay " + std::to_string(amount)); }
  void UpdateLastRequestTime(const std::string& ipPort) override { calls.push_back("update " + ipPort); }
  std::vector<std::string> calls;
};

class AuthTest : public ::testing::Test {
 protected:
  AuthTest() : logger_(test::NewMemoryLogger(Level::Debug, logOutput_)) {}

  Request MakeRequest(const std::string& authorization) {
    Request r;
    r.method = "POST";
    r.target = "/ornika/api/v1/tse/ab/7/sendCommand?x=1";
    r.path = "/ornika/api/v1/tse/ab/7/sendCommand";
    r.rawQuery = "x=1";
    r.remoteAddr = "192.168.1.7:50123";
    if (!authorization.empty()) r.headers.Set("Authorization", authorization);
    return r;
  }

  RouteHandler Wrapped(bool delay, ornikaHTTPHandler handler = {}) {
    if (!handler) {
      handler = [this](TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams& p) {
        manager_->calls.push_back("handler " + p.ByName("serialNumber"));
        w.Write("{}\n");
      };
    }
    return BasicAuth(tses_, std::move(handler), "ornika", "123456", manager_, delay);
  }

  std::vector<std::string> Messages() const { return test::Messages(*logOutput_, true); }

  std::shared_ptr<test::MemoryLogOutput> logOutput_ = std::make_shared<test::MemoryLogOutput>();
  test::ScopedProcessLogger logger_;
  TSEDeviceList tses_{ContextFactory{}};
  std::shared_ptr<RecordingClientsManager> manager_ = std::make_shared<RecordingClientsManager>();
  const RouteParams params_{{{"serialNumber", "ab"}, {"sessionToken", "7"}}};
};

TEST_F(AuthTest, OnlyTheExactCredentialsPass) {
  struct Case {
    const char* name;
    std::string authorization;
    bool pass;
  };
  const Case cases[] = {
      {"right credentials", "Basic " + Base64("ornika:123456"), true},
      {"scheme in other letter case", "bASIC " + Base64("ornika:123456"), true},
      {"several blanks after the scheme", "Basic   " + Base64("ornika:123456"), true},
      // "...Ng==" carries four unused bits in its "g"; set, they leave the credentials the same.
      {"unused bits of the base64 set", "Basic " + Base64("ornika:123456").replace(17, 1, "h"), true},
      {"no header", "", false},
      {"other scheme", "Bearer " + Base64("ornika:123456"), false},
      {"no blank after the scheme", "Basic" + Base64("ornika:123456"), false},
      {"scheme only", "Basic", false},
      {"not base64", "Basic !!!!", false},
      {"padding missing", "Basic " + Base64("ornika:123456").substr(0, 18), false},
      {"no colon", "Basic " + Base64("ornika123456"), false},
      {"wrong user", "Basic " + Base64("admin:123456"), false},
      {"user in other letter case", "Basic " + Base64("Ornika:123456"), false},
      {"wrong token", "Basic " + Base64("ornika:654321"), false},
      {"token too short", "Basic " + Base64("ornika:12345"), false},
      {"token too long", "Basic " + Base64("ornika:1234567"), false},
      {"empty token", "Basic " + Base64("ornika:"), false},
      {"colon after the token", "Basic " + Base64("ornika:123456:"), false},
      {"empty credentials", "Basic " + Base64(":"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logOutput_->Clear();
    manager_->calls.clear();
    ResponseWriter w;
    Wrapped(true)(w, MakeRequest(c.authorization), params_);
    if (c.pass) {
      EXPECT_EQ(w.Status(), 200);
      EXPECT_EQ(w.Headers().Get("Content-Type"), "application/json");
      EXPECT_FALSE(w.Headers().Has("WWW-Authenticate"));
      EXPECT_EQ(manager_->calls.size(), 3U);
    } else {
      EXPECT_EQ(w.Status(), 401);
      EXPECT_EQ(w.Headers().Get("WWW-Authenticate"), "Basic realm=Restricted");
      EXPECT_EQ(w.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.Body(), "Unauthorized\n");
      EXPECT_TRUE(manager_->calls.empty()) << "neither counted, delayed nor handled";
      EXPECT_TRUE(Messages().empty());
    }
  }
}

TEST_F(AuthTest, AuthenticatedRequestIsLoggedCountedThenHandled) {
  ResponseWriter w;
  Wrapped(true)(w, MakeRequest("Basic " + Base64("ornika:123456")), params_);
  const std::vector<std::string> calls = {"update 192.168.1.7:50123", "delay 0", "handler ab"};
  EXPECT_EQ(manager_->calls, calls);
  const std::vector<std::string> lines = {"POST /ornika/api/v1/tse/ab/7/sendCommand?x=1 ",
                                          "POST /ornika/api/v1/tse/ab/7/sendCommand?x=1 ->done"};
  EXPECT_EQ(Messages(), lines);
  for (const auto& line : logOutput_->Lines()) {
    const auto entry = test::ParseLogEntry(line, true);
    EXPECT_EQ(entry.level, "DEBUG");
    EXPECT_NE(entry.caller.find("api/auth.cpp:"), std::string::npos) << entry.caller;
  }
  EXPECT_EQ(w.Body(), "{}\n");
}

TEST_F(AuthTest, RoutesWithoutAdmissionControlLeaveItAlone) {
  ResponseWriter w;
  Wrapped(false)(w, MakeRequest("Basic " + Base64("ornika:123456")), params_);
  const std::vector<std::string> calls = {"handler ab"};
  EXPECT_EQ(manager_->calls, calls);
}

TEST_F(AuthTest, HandlerErrorAnswerReplacesTheJSONContentType) {
  ResponseWriter w;
  Wrapped(false, [](TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams&) {
    HTTPError(w, "TSE not found", 404);
  })(w, MakeRequest("Basic " + Base64("ornika:123456")), params_);
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(w.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Body(), "TSE not found\n");
}

TEST_F(AuthTest, URLWithPercentSignsIsLoggedAsItCame) {
  Request r = MakeRequest("Basic " + Base64("ornika:123456"));
  r.target = "/ornika/api/v1/tse/%25d%s/7/sendCommand";
  ResponseWriter w;
  Wrapped(false)(w, r, params_);
  ASSERT_EQ(Messages().size(), 2U);
  EXPECT_EQ(Messages()[0], "POST /ornika/api/v1/tse/%25d%s/7/sendCommand ");
}

TEST_F(AuthTest, FailedHandlerWritesNoDoneLine) {
  ResponseWriter w;
  const auto handler = Wrapped(false, [](TSEDeviceList&, ResponseWriter&, const Request&, const RouteParams&) {
    throw std::runtime_error("boom");
  });
  EXPECT_THROW(handler(w, MakeRequest("Basic " + Base64("ornika:123456")), params_), std::runtime_error);
  const std::vector<std::string> lines = {"POST /ornika/api/v1/tse/ab/7/sendCommand?x=1 "};
  EXPECT_EQ(Messages(), lines);
}

TEST_F(AuthTest, PanicHandlerLogsRequestFailureAndStackThenAnswers500) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::string text;
  };
  const Case cases[] = {
      {"panic", std::make_exception_ptr(Panic("device gone")), "device gone"},
      {"exception", std::make_exception_ptr(std::runtime_error("bad state")), "bad state"},
      {"anything else", std::make_exception_ptr(42), "unknown failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logOutput_->Clear();
    ResponseWriter w;
    PanicHandler(w, MakeRequest("Basic secret"), c.failure);
    EXPECT_EQ(w.Status(), 500);
    EXPECT_EQ(w.Body(), "\n");
    EXPECT_EQ(w.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
    ASSERT_EQ(logOutput_->Count(), 1U);
    const auto entry = test::ParseLogEntry(logOutput_->Lines()[0], true);
    EXPECT_EQ(entry.level, "ERROR");
    const std::string prefix =
        "Server recovered from panic, request: POST /ornika/api/v1/tse/ab/7/sendCommand?x=1 , error: " + c.text +
        ", stack: ";
    EXPECT_EQ(entry.message.substr(0, prefix.size()), prefix);
    EXPECT_GT(entry.message.size(), prefix.size()) << "the stack is written";
    EXPECT_EQ(logOutput_->Text().find("secret"), std::string::npos) << "no header of the request is logged";
  }
}

}  // namespace
}  // namespace ornika
