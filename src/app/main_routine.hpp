// The main routine: flavour check, installation folder, configuration, logger, banner, registry,
// detection thread, HTTPS server. Returns only if serving ends, which it does by a panic.
#pragma once

namespace ornika {

void MainRoutine();

}  // namespace ornika
