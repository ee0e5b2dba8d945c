// The service's entry point: the main routine runs inside the guard that turns any failure
// that nothing caught into a report on standard error and exit status 2.
#include "app/main_routine.hpp"
#include "common/panic.hpp"

int main() {
  ornika::InstallTerminateHandler();
  ornika::RunGuarded([] { ornika::MainRoutine(); });
  return 0;
}
