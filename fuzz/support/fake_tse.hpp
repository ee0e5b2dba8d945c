// An in-memory TSE for the request-path fuzz targets: it echoes commands (cut to 512 bytes),
// holds a small WORM store, and counts the operations that reach it, so that a target can tell
// whether a request got through to the TSE. A failing TSE answers every operation with the
// library's input/output error, as an unplugged stick does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "worm/context.hpp"

namespace ornika::fuzz {

struct FakeTSEState {
  std::string serialNumber;
  bool failing = false;
  int operations = 0;  // SendCommand, ReadInfo, ReadWormStore, WriteWormStore that reached the TSE
  Bytes store;         // grows up to kFakeStoreBytes
};

// Writes and reads beyond this many bytes of store are refused with code 1, as the simulator
// refuses ranges beyond its store.
inline constexpr std::size_t kFakeStoreBytes = 1 << 20;

// A factory of contexts on the given TSEs, by mount point (the mount point is the serial number).
ContextFactory FakeTSEFactory(std::shared_ptr<FakeTSEState> a, std::shared_ptr<FakeTSEState> b,
                              std::shared_ptr<FakeTSEState> c);

}  // namespace ornika::fuzz
