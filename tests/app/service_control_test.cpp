/*
 * Drives ServiceControlHandler through its life, from Starting and Running over Handle to Stopped,
 * and checks the status reports and stop requests it sends through its two callbacks. Recorded
 * stands in for the service manager, so the order and number of reports can be compared exactly.
 * The last test covers StopRequests, which keeps a request until an action is registered to take
 * it.
 */
#include "app/service_control.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/stop_requests.hpp"

namespace ornika {
namespace {

using std::chrono::milliseconds;

// The handler with a fake service manager that records every report and every stop request.
struct Recorded {
  std::vector<ServiceStatus> reports;
  std::vector<std::string> stops;
  // The callbacks capture this, so a Recorded must stay where it was built; a copy's handler would
  // still write to the first object. The handler comes last so that both vectors exist before it
  // and outlive it.
  ServiceControlHandler handler{[this](const ServiceStatus& s) { reports.push_back(s); },
                                [this](const std::string& reason) { stops.push_back(reason); }};
};

TEST(ServiceControlTest, StartsReportsRunningAndAcceptsStopAndShutdown) {
  Recorded r;
  r.handler.Starting();
  r.handler.Running();
  ASSERT_EQ(r.reports.size(), 2u);
  EXPECT_EQ(r.reports[0].state, ServiceState::StartPending);
  EXPECT_FALSE(r.reports[0].acceptsStop);
  // The values are the state, whether a stop is accepted, the exit code, the check point and the
  // wait hint.
  EXPECT_EQ(r.reports[1], (ServiceStatus{ServiceState::Running, true, 0, 0, milliseconds{0}}));
}

TEST(ServiceControlTest, StopAndShutdownRequestTheOrderlyStopOnce) {
  struct Case {
    ServiceControl control;
    const char* reason;
  };
  const Case cases[] = {{ServiceControl::Stop, "SERVICE_CONTROL_STOP"},
                        {ServiceControl::Shutdown, "SERVICE_CONTROL_SHUTDOWN"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Recorded r;
    r.handler.Starting();
    r.handler.Running();
    EXPECT_TRUE(r.handler.Handle(c.control));
    EXPECT_TRUE(r.handler.Handle(ServiceControl::Stop));  // a second one while stopping
    // Only the first control's reason gets through. The second is taken, since Handle returns
    // true, but leads to a report and not to another stop.
    EXPECT_EQ(r.stops, std::vector<std::string>{c.reason});
    // Start pending, running, then one stop-pending report for each of the two controls.
    ASSERT_EQ(r.reports.size(), 4u);
    EXPECT_EQ(r.reports[2],
              (ServiceStatus{ServiceState::StopPending, false, 0, 1, ServiceControlHandler::kStopWaitHint}));
    EXPECT_EQ(r.reports[3].state, ServiceState::StopPending);
    EXPECT_EQ(r.reports[3].checkPoint, 2u);  // the manager sees the stop progress
    r.handler.Stopped(0);
    EXPECT_EQ(r.reports.back(), (ServiceStatus{ServiceState::Stopped, false, 0, 0, milliseconds{0}}));
  }
}

TEST(ServiceControlTest, InterrogateReportsAgainAndOtherControlsAreNotTaken) {
  Recorded r;
  r.handler.Starting();
  r.handler.Running();
  EXPECT_TRUE(r.handler.Handle(ServiceControl::Interrogate));
  ASSERT_EQ(r.reports.size(), 3u);
  // Interrogate repeats the last status unchanged, check point included.
  EXPECT_EQ(r.reports[2], r.reports[1]);
  EXPECT_FALSE(r.handler.Handle(ServiceControl::Other));
  EXPECT_EQ(r.reports.size(), 3u);
  EXPECT_TRUE(r.stops.empty());
}

// A stop can arrive between Starting and Running. Running must then not replace the stop-pending
// state, or the manager would take a service that is ending for one that is up.
TEST(ServiceControlTest, AStopDuringTheStartIsNotUndoneByRunning) {
  Recorded r;
  r.handler.Starting();
  EXPECT_TRUE(r.handler.Handle(ServiceControl::Stop));
  r.handler.Running();
  EXPECT_EQ(r.reports.back().state, ServiceState::StopPending);
  EXPECT_EQ(r.stops.size(), 1u);
}

TEST(ServiceControlTest, AFailedServiceReportsItsExitCode) {
  Recorded r;
  r.handler.Stopped(2);
  EXPECT_EQ(r.reports.back().exitCode, 2);
}

TEST(StopRequestsTest, ARequestBeforeTheRegistrationRunsWhenTheActionIsRegistered) {
  StopRequests requests;
  std::vector<std::string> seen;
  requests.Request("SERVICE_CONTROL_STOP");
  {
    // The waiting request is delivered inside Register, before it returns. The returned object
    // keeps the action registered, so it has to be held: when the block ends, the action is called
    // no more.
    const auto registration = requests.Register([&](const std::string& reason) { seen.push_back(reason); });
    EXPECT_EQ(seen, std::vector<std::string>{"SERVICE_CONTROL_STOP"});
    requests.Request("SERVICE_CONTROL_SHUTDOWN");
    EXPECT_EQ(seen.size(), 2u);
  }
  requests.Request("after");  // kept for a later registration, the old action not called
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace ornika
