// How the server's I/O threads run their event loops.
#pragma once

#include <boost/asio/io_context.hpp>

namespace ornika {

// Runs `loop` until it is stopped or runs out of work. A failure that escapes one of its
// completions (connections catch their own; this is the net below them) is written as a debug
// line and the loop goes on: it ends neither the process nor the other connections of the loop.
// The completion that failed is gone, and with it what it held of its connection.
void RunIOLoop(boost::asio::io_context& loop);

}  // namespace ornika
