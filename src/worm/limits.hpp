// Sizes and limits of the TSE access layer. The REST API checks request data against the same
// values, so that a request it accepts is one the layer passes to the TSE library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ornika {

// One block of the WORM store; reads and writes move whole blocks.
inline constexpr std::size_t kWormBlockSize = 512;

// The buffer a command's response is received in.
inline constexpr std::size_t kResponseBufferSize = 512;

// A command's length travels as an unsigned 16-bit value; an empty command is refused.
inline constexpr std::size_t kMaxCommandLength = 65535;

// Blocks that one read or write may move: 32,768 blocks are 16 MiB.
inline constexpr std::int32_t kMaxBlockCount = 32768;

// The most data one write may carry: kMaxBlockCount whole blocks.
inline constexpr std::size_t kMaxWriteLength = static_cast<std::size_t>(kMaxBlockCount) * kWormBlockSize;

}  // namespace ornika
