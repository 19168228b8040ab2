// The few operating-system calls the simulated engine needs, kept in one place.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace sim::sys {

// Reads one line from standard input byte by byte (no buffering past the newline), then closes
// standard input. Nothing when the stream ends before a newline or the line is longer than max.
std::optional<std::string> readStdinLine(size_t max);

// Opens a file for appending, creating it owner read/write only. nullptr on failure.
std::FILE* openAppend(const std::string& path);

// The parent process id, to notice when the parent goes away.
long parentId();

// Runs once before an orderly exit (not before a crash): removes the pipe's socket file.
void atQuit(std::function<void()> hook);

// Shows or hides a plain window of this process standing for the stream's picture, brought to the
// foreground when shown (Windows only: the key overlay follows the engine's window there; elsewhere
// this does nothing).
void showGameWindow(bool shown);

// Ends the process at once with the given code after the quit hook (no destructors run; files are
// flushed by the caller).
[[noreturn]] void quit(int code);

// A simulated crash: abort without leaving a core file behind.
[[noreturn]] void crash();

}  // namespace sim::sys
