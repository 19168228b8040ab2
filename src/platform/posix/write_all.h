// Writing every byte of a buffer to a descriptor: the one loop behind files, child standard input and
// pipe connections.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace marvane::platform::posix {

// Writes all of data to fd, going on after interrupted and partial writes. Sockets are written with
// send(MSG_NOSIGNAL), so a closed peer is an error and never a SIGPIPE.
//
// Without a deadline the call blocks until everything is written. With one, each write is
// non-blocking and the call waits for room with poll(); once the deadline passes with bytes still
// unwritten it fails with "tempo esgotado" (what was written stays written).
Status writeAll(int fd, std::string_view data,
                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace marvane::platform::posix
