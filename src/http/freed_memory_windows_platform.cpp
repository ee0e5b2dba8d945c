// The C runtime's heap on Windows: large blocks come from the system heap, which gives whole
// free regions back by itself; _heapmin returns what the runtime's heap keeps beyond that.
#include <malloc.h>

#include "http/freed_memory.hpp"

namespace ornika {

void LimitFreedMemoryKept() {}

void ReturnFreedMemory() { _heapmin(); }

}  // namespace ornika
