/*
 * Builds three fake TSEs behind the service's real route handlers, sends requests through the
 * router, and aborts when an answer or its effect on a TSE breaks a rule. Each request is
 * bracketed by two snapshots of lock state, session token and operation counter, and the check
 * compares them with what the request itself carried. For that, the credentials and the session
 * path are read again here rather than taken from the handlers. The fake states are shared with
 * the device list's contexts, so their counters can be read from outside.
 */
#include "support/api_world.hpp"

#include <nlohmann/json.hpp>

#include <boost/beast/core/string.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "api/clients_manager.hpp"
#include "api/routes.hpp"
#include "api/token_parse.hpp"
#include "codec.hpp"
#include "support/fuzz_check.hpp"

namespace ornika::fuzz {
namespace {

// The index ties a serial to its tses_ entry and its snapshot slot, so the order matters: the
// constructor locks slots 0 and 2 and makes slot 2 fail. Letters must be lower case, because
// ReadSessionPath lowers the path's serial before it is compared.
constexpr std::array<const char*, 3> kSerials = {"5fa1c0de0042d00d", "0a1b2c3d", "00ff00ff"};
constexpr std::array<int, 7> kRouterStatuses = {200, 301, 307, 401, 404, 405, 500};

// Keeps empty parts: "/a/" gives "", "a" and "", and an empty path gives one empty part. A leading
// slash therefore puts an empty string at index 0.
std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// Whether the Authorization header holds "Basic", blanks, and the strict base64 of
// "ornika:123456" (RFC 7617), read without the service's own parser.
bool CarriesTheCredentials(const Request& r) {
  const std::string value = r.headers.Get("Authorization");
  if (value.size() < 6 || !boost::beast::iequals(std::string_view(value).substr(0, 5), "Basic") || value[5] != ' ') {
    return false;
  }
  // A value with nothing but blanks after the scheme starts the substring at its end, which gives
  // empty text instead of an out-of-range exception.
  const auto decoded = sim::DecodeBase64(std::string_view(value).substr(
      value.find_first_not_of(' ', 5) == std::string::npos ? value.size() : value.find_first_not_of(' ', 5)));
  return decoded && std::string(decoded->begin(), decoded->end()) == std::string("ornika:") + kAPIToken;
}

// The parts of a session path /ornika/api/v1/tse/<serial>/<token>[/<action>], or empty.
struct SessionPath {
  bool valid = false;
  std::string serial;
  std::string token;
  std::string action;
};

// "/ornika/api/v1/tse/0A1B2C3D/lock" splits into seven parts, giving serial "0a1b2c3d", token
// "lock" and no action; an unlock has eight, with the token before the action.
SessionPath ReadSessionPath(const Request& r) {
  const auto parts = Segments(r.path);
  if (parts.size() < 7 || parts.size() > 8 || parts[0] != "" || parts[1] != "ornika" || parts[2] != "api" ||
      parts[3] != "v1" || parts[4] != "tse") {
    return {};
  }
  return {true, Lower(parts[5]), parts[6], parts.size() == 8 ? parts[7] : ""};
}

}  // namespace

APIWorld::APIWorld() {
  for (std::size_t i = 0; i < tses_.size(); ++i) {
    tses_[i] = std::make_shared<FakeTSEState>();
    tses_[i]->serialNumber = kSerials[i];
  }
  list_ = std::make_unique<TSEDeviceList>(FakeTSEFactory(tses_[0], tses_[1], tses_[2]));
  for (const auto* serial : kSerials) list_->AddTSE(std::string("/fuzz/") + serial, std::chrono::system_clock::now());
  FUZZ_CHECK(list_->Length() == 3, "the fake TSEs were not admitted");
  for (const std::size_t i : {std::size_t{0}, std::size_t{2}}) {
    FUZZ_CHECK(list_->GetTSEBySerialNumber(kSerials[i]).second->Reserve(std::chrono::seconds(30)) == 1,
               "the first session's token is not 1");
  }
  // Set only after admission and reservation, which therefore ran against a TSE that still
  // answered.
  tses_[2]->failing = true;
  HTTPClientsManager::Options options;
  options.maxClients = 1000;  // the fuzz client is one client; never delayed
  options.timePenalty = std::chrono::nanoseconds(0);
  // No guard against token guessing: every fuzz request comes from one address.
  RegisterHandlers(*list_, router_, kAPIToken, std::make_shared<HTTPClientsManager>(std::move(options)), nullptr);
}

// Sessions end while list_ still exists; the members go after this body, router_ before list_.
APIWorld::~APIWorld() { EndAllSessions(); }

std::array<APIWorld::DeviceState, 3> APIWorld::Snapshot() const {
  std::array<DeviceState, 3> states;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const auto device = list_->GetTSEBySerialNumber(kSerials[i]).second;
    states[i] = {device->IsTSELocked(), device->LockToken(), tses_[i]->operations};
  }
  return states;
}

void APIWorld::EndAllSessions() {
  for (const auto* serial : kSerials) {
    const auto device = list_->GetTSEBySerialNumber(serial).second;
    if (device->IsTSELocked()) device->Release();
  }
}

ResponseWriter APIWorld::Serve(const Request& r) {
  // Runs before the first snapshot, since a session ended here would otherwise count as one that
  // ended without an unlock.
  for (const auto& part : Segments(r.path)) {
    if (part == "lock") EndAllSessions();
  }
  const auto before = Snapshot();
  ResponseWriter w;
  router_.ServeHTTP(w, r);
  CheckAnswer(r, w, before, Snapshot());
  return w;
}

void APIWorld::CheckAnswer(const Request& r, const ResponseWriter& w, const std::array<DeviceState, 3>& before,
                           const std::array<DeviceState, 3>& after) const {
  const int status = w.Status();
  FUZZ_CHECK(std::find(kRouterStatuses.begin(), kRouterStatuses.end(), status) != kRouterStatuses.end(),
             "status " + std::to_string(status) + " is not one the router answers");
  const bool credentials = CarriesTheCredentials(r);
  const SessionPath session = ReadSessionPath(r);
  for (std::size_t i = 0; i < after.size(); ++i) {
    const bool sameTSE = session.valid && session.serial == kSerials[i];
    // The counter also rises for operations that fail, so reaching the failing TSE shows too. The
    // token is compared as a number, so "01" matches a session with token 1.
    if (after[i].operations != before[i].operations) {
      FUZZ_CHECK(credentials, "a request without the credentials reached a TSE");
      FUZZ_CHECK(sameTSE && before[i].locked && ParseSessionToken(session.token) == before[i].token,
                 "a request reached a TSE without its session's token");
    }
    if (before[i].locked && !after[i].locked) {
      FUZZ_CHECK(
          credentials && sameTSE && session.action == "unlock" && ParseSessionToken(session.token) == before[i].token,
          "a session ended without an unlock carrying its token");
    }
    // The path's token position holds "lock" here. From a snapshot with token 1, the lock must
    // leave token 2 and answer {"data":2} with a newline.
    if (!before[i].locked && after[i].locked) {
      FUZZ_CHECK(credentials && sameTSE && session.token == "lock" && status == 200, "a TSE was locked without a lock");
      FUZZ_CHECK(after[i].token == before[i].token + 1, "a lock did not hand out the next token");
      FUZZ_CHECK(w.Body() == "{\"data\":" + std::to_string(after[i].token) + "}\n", "a lock answered the wrong token");
    }
    if (before[i].locked && after[i].locked)
      FUZZ_CHECK(before[i].token == after[i].token, "a held session changed token");
  }
  if (status == 401) {
    FUZZ_CHECK(w.Headers().Get("WWW-Authenticate") == "Basic realm=Restricted", "401 without WWW-Authenticate");
    FUZZ_CHECK(w.Body() == "Unauthorized\n", "401 with another body");
  }
  if (!credentials && status == 200) FUZZ_CHECK(r.method == "OPTIONS" && w.Body().empty(), "200 without credentials");
  if (status == 301 || status == 307)
    FUZZ_CHECK(w.Headers().Get("Location").starts_with('/'), "redirect without a path");
  if (status == 405) {
    FUZZ_CHECK(!w.Headers().Get("Allow").empty() && w.Body() == "Method Not Allowed\n", "405 without Allow");
  }
  if (status == 200 && w.Headers().Get("Content-Type") == "application/json" && !w.Body().empty()) {
    FUZZ_CHECK(nlohmann::json::accept(w.Body()), "a JSON answer is not JSON: " + w.Body().substr(0, 200));
  }
}

}  // namespace ornika::fuzz
