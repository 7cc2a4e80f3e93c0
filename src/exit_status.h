#pragma once

// The process is to end now, with this status.
struct exit_status {
  int value;
};

// Every status the program ends with.
inline constexpr int status_success = 0;
// The usage text, the version banner, settings that are refused, and a
// lookup, socket or one-shot send that failed.
inline constexpr int status_failure = 1;
// fork failed, so background mode has no child (exit code -4).
inline constexpr int status_fork_failed = 252;
// The socket could not be closed at the end of a one-shot run (exit code -1).
inline constexpr int status_close_failed = 255;
