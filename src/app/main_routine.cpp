#include "app/main_routine.hpp"

namespace ornika {

void MainRoutine() {}

}  // namespace ornika
