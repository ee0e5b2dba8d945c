// The service's entry point: the main routine runs inside the guard that turns any failure
// that nothing caught into a report on standard error and exit status 2.
#include "app/main_routine.hpp"
#include "common/panic.hpp"

// The build fixes the installation folder per executable: empty for the flavour's folder, a path
// for an executable relocated for tests, demos or packagers.
#ifndef ORNIKA_RELOCATED_INSTALL_DIR
#error "ORNIKA_RELOCATED_INSTALL_DIR must be defined by the build"
#endif

int main() {
  ornika::InstallTerminateHandler();
  ornika::RunGuarded([] { ornika::MainRoutine(ORNIKA_RELOCATED_INSTALL_DIR); });
  return 0;
}
