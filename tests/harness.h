#pragma once

// Runs built clients as whole processes and receives what they send, for the
// end-to-end tests. Every process a test starts lives in a process group of
// its own, and the test process is a child subreaper where the platform
// allows it, so a background child comes back to the test once its parent
// has ended. Destroying a client_process kills the whole group, and reaps
// what it can, even when a test fails.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"

using namespace std::chrono_literals;

// The account most tests send for: `options`, then its -u, -p and -d.
std::vector<std::string> account(std::vector<std::string> options = {});

// A file or a directory under the temporary directory, made at once and
// removed, with all it holds, when this goes.
class temporary_path {
 public:
  enum class kind { file, directory };

  explicit temporary_path(const char* name, kind k = kind::file);
  ~temporary_path();
  temporary_path(const temporary_path&) = delete;
  temporary_path& operator=(const temporary_path&) = delete;

  const std::string& path() const { return path_; }
  // A file's text.
  std::string text() const;
  // A directory's files: the name and text of each.
  std::map<std::string, std::string> files() const;

 private:
  std::string path_;
};

// The path of the test client `name` (loopback, second-loopback,
// unresolvable): built with the tests, or ready-made in a folder that the
// build named, or, for a build against ready-made clients, that
// DDNS_TEST_CLIENT_DIR names at run time, as DDNS_TEST_CLIENT_EMULATOR
// names the emulator (a path) of their CPU. So one build of the suite tests
// every device CPU's clients.
std::string test_client(const std::string& name);

// The command that runs the client at `path` with `args`: directly, or
// through the emulator of a cross build, where it is named ddns-client.
std::vector<std::string> client_command(const std::string& path,
                                        const std::vector<std::string>& args);

// The command name that a running client shows in /proc: the emulator's,
// under a cross build.
std::string client_process_name();

// Whether the clients run under an emulator. Some things an emulator does not
// show as the host would; the tests that look at them skip themselves.
bool client_runs_under_emulator();

// Whether this process is a child subreaper, which can wait for a background
// child once its parent has ended. An emulator running the tests refuses it.
bool tests_are_subreaper();

class client_process {
 public:
  enum class output { file, terminal };
  enum class input { null, closed };

  // Starts argv[0] with the arguments that follow. Its standard output goes
  // to a file, or to a terminal, where the client's lines are not held back;
  // standard error always goes to a file; standard input is /dev/null or, as
  // some launchers leave it, closed. argv[0] itself is passed on as
  // `program_name` when given.
  explicit client_process(const std::vector<std::string>& argv, output out = output::file,
                          const char* program_name = nullptr, input in = input::null);
  ~client_process();
  client_process(const client_process&) = delete;
  client_process& operator=(const client_process&) = delete;

  // Waits for the started process itself. Returns its exit status, or 128
  // plus the signal that ended it; nothing when it is still running.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s);

  // Waits for one process of the group other than the started one, such as
  // a background child, and returns how it ended. Needs the subreaper.
  std::optional<int> wait_for_descendant(std::chrono::milliseconds timeout = 10s);

  // Live processes of the group whose command name is `name`.
  std::vector<pid_t> processes_named(const std::string& name) const;

  // Waits until one process of the group, and one only, is named `name`:
  // a background child once its parent has finished ending.
  std::optional<pid_t> sole_process_named(const std::string& name,
                                          std::chrono::milliseconds timeout = 10s) const;

  // Waits until one of `pids`, and one only, is a live process of the group.
  std::optional<pid_t> sole_process_among(const std::vector<pid_t>& pids,
                                          std::chrono::milliseconds timeout = 10s) const;

  std::string out();  // all standard output so far
  std::string err();  // all standard error so far

  void kill_all();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  temporary_path out_{"out"};
  temporary_path err_{"err"};
  int terminal_ = -1;
  std::string terminal_text_;
};

// A UDP socket on a loopback address at the port the test builds send to.
class udp_receiver {
 public:
  explicit udp_receiver(const char* address = "127.0.0.1");
  ~udp_receiver();
  udp_receiver(const udp_receiver&) = delete;
  udp_receiver& operator=(const udp_receiver&) = delete;

  // The next datagram, or nothing when none comes within `timeout`.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = 10s);

  // Receives until `count` datagrams have come or `timeout` has passed, or,
  // when `sender_lives` is given, until it says that the sender has ended
  // and nothing more is on its way.
  std::vector<std::string> receive(std::size_t count, std::chrono::milliseconds timeout = 10s,
                                   const std::function<bool()>& sender_lives = {});

 private:
  int fd_ = -1;
};

std::string read_file(const std::string& path);

std::size_t count_of(const std::string& text, const std::string& part);

// Waits until `condition` holds, or `timeout` has passed; whether it holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// Waits until `file` holds `count` copies of `part`.
bool wait_for_text(const temporary_path& file, const std::string& part, std::size_t count);

// `command` under strace, which follows every child and applies
// `strace_args` (faults to inject, calls to trace), writing its own trace to
// `trace_file`.
std::vector<std::string> under_strace(const std::vector<std::string>& strace_args,
                                      const std::vector<std::string>& command,
                                      const std::string& trace_file = "/dev/null");

// The system calls that pause the client, and those that create its child:
// glibc and musl choose different ones. For strace's -e trace= and inject=.
inline const std::string pause_calls = "nanosleep,clock_nanosleep";
inline const std::string fork_calls = "fork,clone,clone3";

// Reading a trace of the pauses (strace -e trace=pause_calls).
//
// How many pauses of `seconds` were cut short by an injected result.
std::size_t injected_pauses(const std::string& trace, long seconds);
// The seconds that each pause of the client asked for, in order. The client
// is the process that first asks for `first_pause` seconds: an emulator's own
// threads sleep too.
std::vector<long> pause_lengths(const std::string& trace, long first_pause);
