#include "harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Follows the shell's convention: an exit gives its own code, and a death by SIGKILL, signal 9,
// gives 128 + 9 = 137. A program that itself exits with 137 looks the same.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

using steady = std::chrono::steady_clock;

// Whether this process became a child subreaper, in main.
bool subreaper = false;

// A setting that the environment gives at run time, where the suite runs
// against ready-made clients; empty otherwise, and when it is not set.
std::string run_time_setting(const char* name) {
  if (!CLIENTS_FROM_ENVIRONMENT) return {};
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : value;
}

// The emulator's command line under a cross build, or the one that the
// environment names for ready-made clients of another CPU; empty on the
// host. A function, since the tests' tables of commands are built before
// main.
const std::vector<std::string>& emulator() {
  static const std::vector<std::string> command = [] {
    const std::string program = run_time_setting("DDNS_TEST_CLIENT_EMULATOR");
    if (!program.empty()) return std::vector<std::string>{program};
    return std::vector<std::string>{CLIENT_EMULATOR};
  }();
  return command;
}

// Moves this process, and so every client it starts, into a network of its
// own with only a loopback device: the fixed test ports cannot collide with
// another checkout's tests, and nothing sent can leave the machine. Without
// the privilege for it the tests share the host's network, one at a time.
void enter_private_network() {
  // The new namespace holds for this thread and for what it starts afterwards; a socket opened
  // earlier would stay in the old one.
  if (unshare(CLONE_NEWNET) != 0) return;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  if (ioctl(fd, SIOCGIFFLAGS, &loopback) == 0) {
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &loopback) != 0) std::perror("bringing up lo");
  }
  close(fd);
}

}  // namespace

std::vector<std::string> account(std::vector<std::string> options) {
  options.insert(options.end(), {"-u", "jan", "-p", "tajne", "-d", "dom.example"});
  return options;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened gives an empty string and no error. processes_named relies on
  // this when a process vanishes while /proc is being read.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character on, so overlapping copies count: "aa" is found twice in
  // "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = steady::now() + timeout;
  while (!condition()) {
    // One last look after the deadline, so that a condition that came true during the final sleep
    // still counts. The condition's own running time is not limited.
    if (steady::now() > deadline) return condition();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

namespace {

// Waits until `candidates` yields one process, and one only.
std::optional<pid_t> wait_for_sole(const std::function<std::vector<pid_t>()>& candidates,
                                   std::chrono::milliseconds timeout) {
  std::optional<pid_t> sole;
  eventually(
      [&] {
        const auto found = candidates();
        // Overwritten at each poll, back to nothing when there are no candidates or several, so
        // that the result is always the last poll's answer and never a stale pid.
        sole = found.size() == 1 ? std::optional<pid_t>(found[0]) : std::nullopt;
        return sole.has_value();
      },
      timeout);
  return sole;
}

}  // namespace

bool wait_for_text(const temporary_path& file, const std::string& part, std::size_t count) {
  return eventually([&] { return count_of(file.text(), part) >= count; });
}

std::size_t injected_pauses(const std::string& trace, long seconds) {
  std::istringstream lines(trace);
  std::size_t count = 0;
  // The opening brace and the tv_nsec part pin the number at both ends: 5 matches neither 15 nor
  // 50.
  const std::string length = "{tv_sec=" + std::to_string(seconds) + ", tv_nsec=0}";
  for (std::string line; std::getline(lines, line);) {
    if (line.find(length) != std::string::npos && line.find("(INJECTED)") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

std::vector<long> pause_lengths(const std::string& trace, long first_pause) {
  std::istringstream lines(trace);
  std::vector<long> lengths;
  // The client's pid, or 0 until its first pause is found. With first_pause 300, pauses of pid 71
  // for 0, pid 70 for 300, pid 71 for 0 and pid 70 for 5 seconds give {300, 5}.
  long client = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("{tv_sec=");
    // "nanosleep(" also matches clock_nanosleep, but not the line on which strace reports an
    // interrupted call as resumed, so a call is not counted twice.
    if (line.find("nanosleep(") == std::string::npos || at == std::string::npos) continue;
    // With -f and -o, strace starts each line with the pid, and atol stops at the blank after it.
    const long pid = std::atol(line.c_str());
    // 8 is the length of "{tv_sec=".
    const long seconds = std::atol(line.c_str() + at + 8);
    if (client == 0 && seconds == first_pause) client = pid;
    if (pid == client) lengths.push_back(seconds);
  }
  return lengths;
}

std::vector<std::string> under_strace(const std::vector<std::string>& strace_args,
                                      const std::vector<std::string>& command,
                                      const std::string& trace_file) {
  // A sanitized client cannot check for leaks while it is traced.
  std::vector<std::string> argv = {
      STRACE, "-f", "-qq", "-o", trace_file, "-E", "ASAN_OPTIONS=detect_leaks=0"};
  // strace takes the first word that is not an option as the program to run, so its own arguments
  // must come before the command.
  argv.insert(argv.end(), strace_args.begin(), strace_args.end());
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

std::string test_client(const std::string& name) {
  std::string folder = run_time_setting("DDNS_TEST_CLIENT_DIR");
  if (folder.empty()) folder = TEST_CLIENTS;
  return folder + "/" + name + "/ddns-client";
}

std::vector<std::string> client_command(const std::string& path,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv = emulator();
  if (!argv.empty()) argv.insert(argv.end(), {"-0", "ddns-client"});
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool client_runs_under_emulator() { return !emulator().empty(); }

bool tests_are_subreaper() { return subreaper; }

std::string client_process_name() {
  if (emulator().empty()) return "ddns-client";
  const std::string& program = emulator().front();
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, which keeps the whole name.
  return program.substr(program.rfind('/') + 1);
}

temporary_path::temporary_path(const char* name, kind k)
    : path_(std::string(P_tmpdir) + "/ddns-test-" + name + "-XXXXXX") {
  // mkdtemp and mkstemp both write the chosen name over the X's in path_ itself, so path() is the
  // real name from here on.
  if (k == kind::directory) {
    if (mkdtemp(path_.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  const int fd = mkstemp(path_.data());
  if (fd < 0) ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
  if (fd >= 0) close(fd);
}

temporary_path::~temporary_path() {
  // The error_code overload reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string temporary_path::text() const { return read_file(path_); }

std::map<std::string, std::string> temporary_path::files() const {
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    found[entry.path().filename()] = read_file(entry.path());
  }
  return found;
}

client_process::client_process(const std::vector<std::string>& argv, output out,
                               const char* program_name, input in) {
  int terminal_side = -1;
  if (out == output::terminal) {
    // In raw mode the terminal passes bytes unchanged; otherwise each "\n" written would be read
    // back as "\r\n".
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&terminal_, &terminal_side, nullptr, &raw, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
    }
  }
  std::vector<char*> args;
  std::vector<std::string> copies = argv;
  // Replaced before the pointers are taken, since args points into these strings. execv below
  // still takes the path from argv[0], so only the name that the program sees changes.
  if (program_name != nullptr) copies[0] = program_name;
  for (auto& arg : copies) args.push_back(arg.data());
  args.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    const int out_fd =
        terminal_side >= 0 ? terminal_side : open(out_.path().c_str(), O_WRONLY | O_TRUNC);
    const int err_fd = open(err_.path().c_str(), O_WRONLY | O_TRUNC);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    if (in == input::null) {
      dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    } else {
      // With descriptor 0 free, the next descriptor that the program opens gets that number.
      close(STDIN_FILENO);
    }
    // Drops what the child inherited, the test's end of the terminal included, and the descriptors
    // just copied onto 1 and 2.
    closefrom(3);
    execv(argv[0].c_str(), args.data());
    // Reached only when execv fails. _exit keeps the child from running the test program's exit
    // handlers and flushing its copied buffers; 127 is also the shell's code for a command not
    // found.
    _exit(127);
  }
  // Both sides set the group, so that it exists before either goes on.
  setpgid(pid_, pid_);
  // From here only the child's side holds this end, so the terminal reports a hang-up once the
  // last process using it has gone.
  if (terminal_side >= 0) close(terminal_side);
}

client_process::~client_process() {
  // The processes go first; out_ and err_ are destroyed after this body, so their files outlast
  // the writers.
  kill_all();
  if (terminal_ >= 0) close(terminal_);
}

void client_process::kill_all() {
  // After a failed fork pid_ is -1, and kill(-pid_) would signal process 1.
  if (pid_ <= 0) return;
  // Everything of the group is, or becomes once its parent is gone, a child
  // of this process. Kill and reap until none is left.
  const auto deadline = steady::now() + 10s;
  for (;;) {
    // Sent again on each turn, to catch a process forked while the last signal was on its way.
    kill(-pid_, SIGKILL);
    int raw = 0;
    const pid_t reaped = waitpid(-pid_, &raw, 0);
    if (reaped == pid_) status_ = decode_status(raw);
    if (reaped > 0) continue;
    // waitpid found no child, but a process whose parent has not ended yet, or that another
    // process inherited, may still be alive, so /proc decides.
    if (processes_named("").empty()) break;
    if (steady::now() > deadline) {
      ADD_FAILURE() << "processes of group " << pid_ << " outlive SIGKILL";
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
}

std::optional<int> client_process::wait(std::chrono::milliseconds timeout) {
  const auto deadline = steady::now() + timeout;
  // A status already stored is returned at once; a second waitpid for the same pid would fail.
  while (!status_) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = decode_status(raw);
      break;
    }
    if (steady::now() > deadline) break;
    std::this_thread::sleep_for(1ms);
  }
  return status_;
}

std::optional<int> client_process::wait_for_descendant(std::chrono::milliseconds timeout) {
  const auto deadline = steady::now() + timeout;
  for (;;) {
    int raw = 0;
    // Having no child yet, a result of -1, is not the end: a background process becomes this one's
    // child only when its parent has ended. So the loop goes on until the deadline.
    const pid_t reaped = waitpid(-pid_, &raw, WNOHANG);
    // The started process may turn up first; its status is kept for wait, and the search goes on.
    if (reaped == pid_) {
      status_ = decode_status(raw);
      continue;
    }
    if (reaped > 0) return decode_status(raw);
    if (steady::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

std::vector<pid_t> client_process::processes_named(const std::string& name) const {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    // Entries such as "self" or "meminfo" give 0 and are skipped.
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    // /proc/PID/stat: pid (comm) state ppid pgrp ...; comm may hold blanks.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto open_paren = stat.find('(');
    // The last parenthesis, since a command name may contain one itself: in "12 (a) b) S 1 12" the
    // name is "a) b".
    const auto close_paren = stat.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos) continue;
    const std::string comm = stat.substr(open_paren + 1, close_paren - open_paren - 1);
    char state = 0;
    int ppid = 0;
    int pgrp = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) {
      continue;
    }
    // A zombie has ended and only waits to be reaped. Counting it would make a finished parent and
    // its background child look like two live processes.
    if (pgrp == pid_ && state != 'Z' && (name.empty() || comm == name)) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

std::optional<pid_t> client_process::sole_process_named(const std::string& name,
                                                        std::chrono::milliseconds timeout) const {
  return wait_for_sole([&] { return processes_named(name); }, timeout);
}

std::optional<pid_t> client_process::sole_process_among(const std::vector<pid_t>& pids,
                                                        std::chrono::milliseconds timeout) const {
  return wait_for_sole(
      [&] {
        std::vector<pid_t> alive;
        for (const pid_t pid : processes_named("")) {
          // A pid in the list that has ended drops out here, so the list may name processes
          // already gone.
          if (std::find(pids.begin(), pids.end(), pid) != pids.end()) alive.push_back(pid);
        }
        return alive;
      },
      timeout);
}

std::string client_process::out() {
  // The file can be read afresh each time, but reading a terminal consumes its text, so that is
  // gathered in terminal_text_ across calls.
  if (terminal_ < 0) return out_.text();
  // Take whatever the terminal holds now, without waiting for more.
  char buffer[4096];
  for (;;) {
    pollfd ready{terminal_, POLLIN, 0};
    // 50 ms without new text end the loop, as does a hang-up with nothing left to read.
    if (poll(&ready, 1, 50) <= 0 || (ready.revents & POLLIN) == 0) break;
    const ssize_t n = read(terminal_, buffer, sizeof buffer);
    if (n <= 0) break;
    terminal_text_.append(buffer, static_cast<std::size_t>(n));
  }
  return terminal_text_;
}

std::string client_process::err() { return err_.text(); }

udp_receiver::udp_receiver(const char* address_text)
    : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  // Room for every datagram of a long run, taken in bursts.
  const int buffer_size = 4 << 20;
  // SO_RCVBUFFORCE may exceed the system's limit but needs a privilege; plain SO_RCVBUF is held to
  // the limit. Datagrams that find the buffer full are dropped silently.
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer_size, sizeof buffer_size) != 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(TEST_UPDATE_PORT);
  inet_pton(AF_INET, address_text, &address.sin_addr);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot receive on " << address_text << ":" << TEST_UPDATE_PORT << ": "
                  << std::strerror(errno);
  }
}

udp_receiver::~udp_receiver() { close(fd_); }

std::optional<std::string> udp_receiver::receive(std::chrono::milliseconds timeout) {
  pollfd ready{fd_, POLLIN, 0};
  // A negative timeout would make poll wait for ever; the overload below passes only zero or more.
  if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  char buffer[2048];
  const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  // An empty datagram gives an empty string, which is distinct from nothing.
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::vector<std::string> udp_receiver::receive(std::size_t count, std::chrono::milliseconds timeout,
                                               const std::function<bool()>& sender_lives) {
  std::vector<std::string> datagrams;
  const auto deadline = steady::now() + timeout;
  // With a sender to watch, wait in short steps and look at it between them.
  const std::chrono::milliseconds step = sender_lives ? 200ms : timeout;
  while (datagrams.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    if (left.count() <= 0) break;
    // Without a sender to watch, step is the whole timeout, so one call may use all the time left.
    // With one, its end is noticed after about 200 ms at most.
    auto datagram = receive(std::min(left, step));
    if (datagram) {
      datagrams.push_back(std::move(*datagram));
      continue;
    }
    if (!sender_lives) break;
    if (!sender_lives()) {
      // What it sent before it ended is here already.
      while (datagrams.size() < count) {
        // A datagram may have arrived between the last receive and the sender's end, so the socket
        // is emptied, without waiting, before giving up.
        auto last = receive(0ms);
        if (!last) break;
        datagrams.push_back(std::move(*last));
      }
      break;
    }
  }
  return datagrams;
}

int main(int argc, char** argv) {
  // Comes before anything that could start a thread or open a socket, which would remain in the
  // host's network.
  enter_private_network();
  // A background client outlives its parent; as a subreaper this process
  // inherits it, and can wait for it and reap it. An emulator may refuse:
  // the tests that wait for such a child then skip themselves, and the
  // others still kill it by its process group.
  subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  if (!subreaper) {
    std::perror("prctl(PR_SET_CHILD_SUBREAPER); going on without");
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
