// The service's entry point: the command line ("--version", "--help"), then the main routine (as
// a Windows service when the service manager started the process), all inside the guard that turns any failure that
// nothing caught into a report on standard error and exit status 2.
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/main_routine.hpp"
#include "app/service_host.hpp"
#include "common/panic.hpp"

// The build fixes the installation folder per executable: empty for the flavour's folder, a path
// for an executable relocated for tests, demos or packagers.
#ifndef ORNIKA_RELOCATED_INSTALL_DIR
#error "ORNIKA_RELOCATED_INSTALL_DIR must be defined by the build"
#endif

int main(int argc, char** argv) {
  ornika::InstallTerminateHandler();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = 0;
  ornika::RunGuarded([&] {
    if (const auto handled = ornika::HandleCommandLine(arguments, std::cout, std::cerr, ORNIKA_RELOCATED_INSTALL_DIR)) {
      status = *handled;
      return;
    }
    status = ornika::RunServiceHost([](bool withConsole) {
      ornika::MainRoutine(ORNIKA_RELOCATED_INSTALL_DIR, withConsole);
      return 0;
    });
  });
  return status;
}
