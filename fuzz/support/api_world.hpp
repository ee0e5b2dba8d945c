// The REST API over three fake TSEs, with no network: the real route table, authentication and
// handlers behind the router, and the checks that every answer must pass. Every fuzz input gets a
// world of its own, so that each input runs alike however often it is replayed.
//
// The TSEs: A (serial 5fa1c0de0042d00d) is locked by a session with token 1; B (0a1b2c3d) is
// free, never locked; C (00ff00ff) is locked with token 1 and fails every operation with an
// input/output error. The API token is 123456 (user ornika).
//
// A lock request on a TSE that another session holds is answered only once that session ends,
// which in a single-threaded harness never comes, so its answer could not be checked. So before
// a request whose path names "lock" at all, the world ends every session, as their clients would
// have by then.
#pragma once

#include <array>
#include <memory>

#include "devices/tse_device_list.hpp"
#include "http/http_types.hpp"
#include "http/router.hpp"
#include "support/fake_tse.hpp"

namespace ornika::fuzz {

inline constexpr const char* kAPIToken = "123456";

class APIWorld {
 public:
  APIWorld();
  ~APIWorld();
  APIWorld(const APIWorld&) = delete;
  APIWorld& operator=(const APIWorld&) = delete;

  // Serves one request through the router and checks the answer and what it did to the TSEs;
  // a failed check aborts. Returns the answer.
  ResponseWriter Serve(const Request& r);

 private:
  struct DeviceState {
    bool locked = false;
    std::int32_t token = 0;
    int operations = 0;
  };
  std::array<DeviceState, 3> Snapshot() const;
  void EndAllSessions();
  void CheckAnswer(const Request& r, const ResponseWriter& w, const std::array<DeviceState, 3>& before,
                   const std::array<DeviceState, 3>& after) const;

  std::array<std::shared_ptr<FakeTSEState>, 3> tses_;
  std::unique_ptr<TSEDeviceList> list_;
  Router router_;
};

}  // namespace ornika::fuzz
