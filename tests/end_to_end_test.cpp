// The built client, run as a whole process against a receiver on 127.0.0.1.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "expected_texts.h"
#include "fixtures/expected_datagram.h"
#include "harness.h"

namespace {

const std::string loopback = test_client("loopback");
const std::string unresolvable = test_client("unresolvable");

using expected::notice;
using expected::trace_line;

const std::string account_datagram = expected_datagram("jan", "tajne", "dom.example");
const std::string empty_datagram = expected_datagram("", "", "");

// The loopback client under strace.
std::vector<std::string> traced_client(const std::vector<std::string>& strace_args,
                                       const std::vector<std::string>& client_args,
                                       const std::string& trace_file = "/dev/null") {
  return under_strace(strace_args, client_command(loopback, client_args), trace_file);
}

const std::string fork_fails = "inject=" + fork_calls + ":error=EAGAIN";

struct one_shot_case {
  const char* name;
  std::vector<std::string> args = {};
  int status = 0;
  std::string out = {};
  std::string err = {};
  std::vector<std::string> datagrams = {};
};

class one_shot : public testing::TestWithParam<one_shot_case> {};

TEST_P(one_shot, prints_exits_and_sends_exactly) {
  const auto& c = GetParam();
  udp_receiver receiver;
  client_process client(client_command(loopback, c.args), client_process::output::file,
                        "ddns-client");
  EXPECT_EQ(client.wait(), c.status);
  EXPECT_EQ(client.out(), c.out);
  EXPECT_EQ(client.err(), c.err);
  EXPECT_EQ(receiver.receive(c.datagrams.size()), c.datagrams);
  EXPECT_EQ(receiver.receive(100ms), std::nullopt) << "more datagrams than expected";
}

const one_shot_case one_shot_cases[] = {
    {.name = "verbose_prints_the_trace_line_and_sends",
     .args = account({"-v"}),
     .status = 0,
     .out = trace_line("jan", "0.0.0.0", "dom.example"),
     .datagrams = {account_datagram}},
    {.name = "quiet_sends_the_given_address",
     .args = account({"-a", "192.0.2.7"}),
     .status = 0,
     .datagrams = {expected_datagram("jan", "tajne", "dom.example", "192.0.2.7")}},
    {.name = "help_is_printed_and_the_defaults_are_sent",
     .args = {"-h", "-v"},
     .status = 0,
     .out = expected::help + trace_line("", "0.0.0.0", ""),
     .datagrams = {empty_datagram}},
    {.name = "an_unknown_option_is_reported_and_the_defaults_are_sent",
     .args = {"-x"},
     .status = 0,
     .out = expected::help,
     .err = expected::invalid_option_x,
     .datagrams = {empty_datagram}},
    {.name = "without_arguments_the_usage_is_printed_and_nothing_sent",
     .args = {},
     .status = 1,
     .out = expected::usage},
    {.name = "version_prints_the_banner_and_sends_nothing",
     .args = {"-u", "jan", "-V", "-v"},
     .status = 1,
     .out = expected::banner(SERVICE_WEB_ADDRESS, PROGRAM_VERSION)},
    {.name = "a_too_small_interval_is_refused_before_anything_is_sent",
     .args = {"-b", "4", "-v"},
     .status = 1,
     .out = expected::interval_too_small},
    {.name = "a_too_long_password_is_refused_before_anything_is_sent",
     .args = {"-p", std::string(32, 'p')},
     .status = 1,
     .out = expected::too_long('p', 31)},
};

INSTANTIATE_TEST_SUITE_P(cases, one_shot, testing::ValuesIn(one_shot_cases), case_name());

TEST(one_shot, succeeds_when_nothing_listens) {
  client_process client(client_command(loopback, {"-u", "jan"}));
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(client.err(), "");
}

// The datagram goes to the address the lookup gave, not to any address of
// this host: a build whose server is 127.0.0.2 reaches a receiver bound there
// alone, and nothing reaches 127.0.0.1.
TEST(one_shot, sends_to_the_looked_up_address) {
  udp_receiver first;
  udp_receiver second("127.0.0.2");
  client_process client(client_command(test_client("second-loopback"), account()));
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(second.receive(1), std::vector<std::string>{account_datagram});
  EXPECT_EQ(first.receive(100ms), std::nullopt);
}

// Linux takes a destination of family AF_UNSPEC as AF_INET on a UDP socket,
// so the datagram above would arrive without the family set; a stricter
// stack would refuse the send. The traced call shows the family.
TEST(one_shot, sends_to_an_ipv4_address) {
  const temporary_path trace("trace");
  udp_receiver receiver;
  client_process client(traced_client({"-e", "trace=sendto"}, account(), trace.path()));
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(receiver.receive(1), std::vector<std::string>{account_datagram});
  const std::string destination = "{sa_family=AF_INET, sin_port=htons(" +
                                  std::to_string(TEST_UPDATE_PORT) +
                                  "), sin_addr=inet_addr(\"127.0.0.1\")}";
  EXPECT_EQ(count_of(trace.text(), destination), 1U) << trace.text();
}

// A password file, "tajne" and a line feed, and the account that names it.
struct password_file_account {
  temporary_path file{"password"};
  password_file_account() { std::ofstream(file.path()) << "tajne\n"; }
  std::vector<std::string> args() const {
    return {"-u", "jan", "-P", file.path(), "-d", "dom.example"};
  }
};

// A launcher may start the client with standard input closed: the first
// file it opens, its password file or else its socket, is then descriptor 0,
// which is as good as any.
TEST(one_shot, sends_with_standard_input_closed) {
  const password_file_account account_with_file;
  for (const auto& args : {account(), account_with_file.args()}) {
    SCOPED_TRACE(args[2]);
    udp_receiver receiver;
    client_process client(client_command(loopback, args), client_process::output::file, nullptr,
                          client_process::input::closed);
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(client.err(), "");
    EXPECT_EQ(receiver.receive(1), std::vector<std::string>{account_datagram});
  }
}

TEST(one_shot, reports_a_host_that_cannot_be_looked_up) {
  client_process client(client_command(unresolvable, {"-v", "-u", "jan"}));
  EXPECT_EQ(client.wait(), 1);
  EXPECT_EQ(client.out(), "gethostbyname error for host: no-such-host.invalid\n");
  EXPECT_EQ(client.err(), "");
}

// Failed system calls, injected from outside.
struct fault_case {
  const char* name;
  std::string injection = {};
  std::vector<std::string> args = {};
  int status = 0;
  std::string out = {};
  std::string err = {};
  std::size_t datagrams = 0;
  // Why the case cannot hold under an emulator, if it cannot.
  const char* not_under_emulator = nullptr;
};

class injected_fault : public testing::TestWithParam<fault_case> {};

TEST_P(injected_fault, is_reported_with_its_status) {
  const auto& c = GetParam();
  if (c.not_under_emulator != nullptr && client_runs_under_emulator()) {
    GTEST_SKIP() << c.not_under_emulator;
  }
  udp_receiver receiver;
  client_process client(traced_client({"-e", c.injection}, c.args));
  EXPECT_EQ(client.wait(), c.status);
  EXPECT_EQ(client.out(), c.out);
  EXPECT_EQ(client.err(), c.err);
  EXPECT_EQ(receiver.receive(c.datagrams, 1s).size(), c.datagrams);
  EXPECT_EQ(receiver.receive(100ms), std::nullopt);
}

const fault_case fault_cases[] = {
    {.name = "a_socket_refused_ends_with_1",
     .injection = "inject=socket:error=EMFILE",
     .args = account({"-v"}),
     .status = 1,
     .err = "client: can't open datagram socket: " + expected::too_many_open_files + "\n"},
    {.name = "a_send_refused_ends_a_one_shot_run_with_1",
     .injection = "inject=sendto:error=ENETUNREACH",
     .args = account({"-v"}),
     .status = 1,
     .out = trace_line("jan", "0.0.0.0", "dom.example"),
     .err = "client: can't send datagram: " + expected::network_unreachable + "\n"},
    {.name = "a_fork_refused_ends_with_252",
     .injection = fork_fails,
     .args = {"-v", "-b", "5", "-u", "jan"},
     .status = 252,
     .err = "Fork failure \n: Resource temporarily unavailable\n",
     .not_under_emulator =
         "strace cannot tell the client's fork from the emulator's own thread creation"},
};

INSTANTIATE_TEST_SUITE_P(cases, injected_fault, testing::ValuesIn(fault_cases), case_name());

// The socket's close is the run's last close: count the closes of a clean
// run, then make that one fail.
TEST(injected_fault, close_failure_ends_with_255) {
  const temporary_path trace("trace");
  std::size_t closes = 0;
  {
    udp_receiver receiver;
    client_process counted(traced_client({"-e", "trace=close"}, account({"-v"}), trace.path()));
    ASSERT_EQ(counted.wait(), 0);
    closes = count_of(trace.text(), "close(");
    ASSERT_GT(closes, 0U);
  }
  udp_receiver receiver;
  client_process client(traced_client(
      {"-e", "inject=close:error=EIO:when=" + std::to_string(closes)}, account({"-v"})));
  EXPECT_EQ(client.wait(), 255);
  EXPECT_EQ(client.out(), trace_line("jan", "0.0.0.0", "dom.example"));
  EXPECT_EQ(client.err(), "");
  EXPECT_EQ(receiver.receive(1, 1s), std::vector<std::string>{account_datagram});
}

// The password never shows, on any path that prints.
struct sentinel_case {
  const char* name;
  std::vector<std::string> argv = {};
};

class password_sentinel : public testing::TestWithParam<sentinel_case> {};

const std::string sentinel = "S3ntinel-Pa55";

TEST_P(password_sentinel, never_appears_in_the_output) {
  udp_receiver receiver;
  client_process client(GetParam().argv);
  EXPECT_TRUE(client.wait());
  // A background child that fails at its lookup ends soon after its parent.
  client.wait_for_descendant(200ms);
  client.kill_all();
  const std::string out = client.out();
  const std::string err = client.err();
  EXPECT_EQ(out.find(sentinel), std::string::npos) << out;
  EXPECT_EQ(err.find(sentinel), std::string::npos) << err;
  EXPECT_FALSE(out.empty() && err.empty()) << "the path printed nothing";
}

std::vector<std::string> with_sentinel(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), {"-u", "jan", "-p", sentinel});
  return client_command(program, args);
}

const sentinel_case sentinel_cases[] = {
    {"banner", with_sentinel(loopback, {"-V"})},
    {"help", with_sentinel(loopback, {"-h"})},
    {"unknown_option", with_sentinel(loopback, {"-x"})},
    {"trace_line", with_sentinel(loopback, {"-v"})},
    {"notice", with_sentinel(loopback, {"-v", "-b", "5"})},
    {"interval_too_small", with_sentinel(loopback, {"-b", "4"})},
    {"password_too_long", client_command(loopback, {"-p", sentinel + sentinel + sentinel})},
    {"login_too_long", with_sentinel(loopback, {"-u", std::string(32, 'u')})},
    {"lookup", with_sentinel(unresolvable, {"-v"})},
    {"lookup_in_background", with_sentinel(unresolvable, {"-v", "-b", "5"})},
    {"socket", traced_client({"-e", "inject=socket:error=EMFILE"}, {"-v", "-p", sentinel})},
    {"send", traced_client({"-e", "inject=sendto:error=ENETUNREACH"}, {"-v", "-p", sentinel})},
    {"fork", traced_client({"-e", fork_fails}, {"-v", "-b", "5", "-p", sentinel})},
};

INSTANTIATE_TEST_SUITE_P(cases, password_sentinel, testing::ValuesIn(sentinel_cases), case_name());

// -P, end to end: a read cut short by a signal is made again.

struct interrupted_read_case {
  const char* name;
  std::string content;
  // Which read of the file fails with EINTR: 0 for the one that gives the
  // password, 1 for the one after it.
  std::size_t after = 0;
};

class interrupted_password_read : public testing::TestWithParam<interrupted_read_case> {};

// The read that gives the password is found in a clean run's trace; then
// that read, or the next, is made to fail with EINTR once.
TEST_P(interrupted_password_read, is_made_again) {
  const interrupted_read_case& c = GetParam();
  const temporary_path file("password");
  std::ofstream(file.path()) << c.content;
  const std::vector<std::string> args = {"-u", "jan", "-P", file.path(), "-d", "dom.example"};
  // strace shows the bytes read in quotes, the line feed as \n.
  const std::string the_read = "\"tajne";
  std::size_t reads_until_it = 0;
  {
    const temporary_path trace("trace");
    udp_receiver receiver;
    client_process counted(traced_client({"-e", "trace=read"}, args, trace.path()));
    ASSERT_EQ(counted.wait(), 0);
    std::istringstream lines(trace.text());
    std::string line;
    while (std::getline(lines, line) && line.find(the_read) == std::string::npos) {
      if (line.find("read(") != std::string::npos) ++reads_until_it;
    }
    ASSERT_TRUE(lines) << "no read of the password in: " << trace.text();
  }
  const temporary_path trace("trace");
  udp_receiver receiver;
  client_process client(traced_client(
      {"-e", "trace=read", "-e",
       "inject=read:error=EINTR:when=" + std::to_string(reads_until_it + 1 + c.after)},
      args, trace.path()));
  EXPECT_EQ(client.wait(10s), 0) << "the client did not end";
  EXPECT_EQ(client.err(), "");
  EXPECT_EQ(receiver.receive(1), std::vector<std::string>{account_datagram});
  EXPECT_EQ(count_of(trace.text(), "(INJECTED)"), 1U) << trace.text();
  EXPECT_EQ(count_of(trace.text(), the_read), 1U) << trace.text();
}

const interrupted_read_case interrupted_read_cases[] = {
    {.name = "the_read_of_the_line", .content = "tajne\n"},
    // The end of the file then comes with errno still EINTR from before.
    {.name = "the_read_after_a_line_without_its_end", .content = "tajne", .after = 1},
};

INSTANTIATE_TEST_SUITE_P(cases, interrupted_password_read,
                         testing::ValuesIn(interrupted_read_cases), case_name());

// Background mode: the command returns, the child goes on sending.

TEST(background, returns_at_once_and_leaves_a_sending_child) {
  udp_receiver receiver;
  client_process client(client_command(loopback, account({"-b", "5"})));
  EXPECT_EQ(client.wait(2s), 0);
  EXPECT_EQ(client.out(), "");
  EXPECT_EQ(client.err(), "");
  EXPECT_EQ(receiver.receive(1, 5s), std::vector<std::string>{account_datagram});
  EXPECT_EQ(receiver.receive(200ms), std::nullopt);
  EXPECT_TRUE(client.sole_process_named(client_process_name()));
}

TEST(background, verbose_parent_prints_the_interval_in_decimal) {
  udp_receiver receiver;
  client_process client(client_command(loopback, account({"-v", "-b", "10"})));
  EXPECT_EQ(client.wait(2s), 0);
  EXPECT_EQ(receiver.receive(1, 5s), std::vector<std::string>{account_datagram});
  // Into a file, output goes in blocks, so glibc still holds the child's
  // trace line. musl writes a stream's first line at once, before it finds
  // that the stream is no terminal, so there it may come either side.
  const std::string out = client.out();
  if (expected::first_line_held_back) {
    EXPECT_EQ(out, notice(16));
  } else {
    const std::string line = trace_line("jan", "0.0.0.0", "dom.example");
    EXPECT_TRUE(out == notice(16) + line || out == line + notice(16)) << out;
  }
}

TEST(background, child_no_longer_shows_the_password) {
  if (client_runs_under_emulator()) {
    GTEST_SKIP() << "/proc/PID/cmdline shows the emulator's copy of the arguments";
  }
  udp_receiver receiver;
  client_process client(client_command(loopback, {"-b", "5", "-u", "jan", "-psekret-haslo"}));
  EXPECT_EQ(client.wait(2s), 0);
  ASSERT_TRUE(receiver.receive(5s));
  const auto child = client.sole_process_named(client_process_name());
  ASSERT_TRUE(child);
  const std::string cmdline = read_file("/proc/" + std::to_string(*child) + "/cmdline");
  EXPECT_NE(cmdline.find("jan"), std::string::npos);
  EXPECT_EQ(cmdline.find("sekret"), std::string::npos);
}

// With the first pauses cut short, the child shows several passes: one trace
// line and one identical datagram each, and a pause of the whole interval.
TEST(background, child_sends_once_per_pass_and_pauses_the_interval) {
  const temporary_path trace("trace");
  udp_receiver receiver;
  client_process client(traced_client({"-e", "trace=" + pause_calls, "-e",
                                       "inject=" + pause_calls + ":retval=0:when=1..2"},
                                      account({"-v", "-b", "10"}), trace.path()),
                        client_process::output::terminal);
  EXPECT_EQ(receiver.receive(3, 10s), std::vector<std::string>(3, account_datagram));
  EXPECT_EQ(receiver.receive(300ms), std::nullopt);
  ASSERT_TRUE(wait_for_text(trace, "(INJECTED)", 2));

  // The parent prints its notice after the split, so any number of the
  // child's lines may come before it; each line is written whole.
  const std::string line = trace_line("jan", "0.0.0.0", "dom.example");
  std::string out = client.out();
  const auto at = out.find(notice(16));
  ASSERT_NE(at, std::string::npos) << out;
  out.erase(at, notice(16).size());
  EXPECT_EQ(out, line + line + line);
  EXPECT_EQ(injected_pauses(trace.text(), 960), 2U);
}

// A long interval is paused in full, in sleeps of at most 2^31-1 seconds.
struct long_interval_case {
  const char* name;
  std::string interval = {};      // the -b value, in base 16
  std::vector<long> sleeps = {};  // the sleeps of one whole pause
};

class long_interval : public testing::TestWithParam<long_interval_case> {};

constexpr long longest_sleep = 2147483647;

TEST_P(long_interval, is_paused_in_full) {
  const auto& c = GetParam();
  const std::size_t sleeps = c.sleeps.size();
  const temporary_path trace("trace");
  udp_receiver receiver;
  client_process client(
      traced_client({"-e", "trace=" + pause_calls, "-e",
                     "inject=" + pause_calls + ":retval=0:when=1.." + std::to_string(sleeps)},
                    account({"-b", c.interval}), trace.path()));
  EXPECT_EQ(receiver.receive(2, 10s).size(), 2U);
  EXPECT_EQ(receiver.receive(300ms), std::nullopt);
  // The client's sleeps are cut short, and then it sleeps for real; an
  // emulator's own threads sleep too, but never this long.
  const auto client_sleeps = [&] { return pause_lengths(trace.text(), longest_sleep); };
  ASSERT_TRUE(eventually([&] { return client_sleeps().size() >= sleeps; }));
  std::vector<long> lengths = client_sleeps();
  lengths.resize(sleeps);
  EXPECT_EQ(lengths, c.sleeps);
  EXPECT_EQ(injected_pauses(trace.text(), longest_sleep),
            static_cast<std::size_t>(std::count(c.sleeps.begin(), c.sleeps.end(), longest_sleep)));
}

const long_interval_case long_interval_cases[] = {
    // 2^31-1 minutes: 60 of the longest sleeps.
    {.name = "the_longest_takes_60_of_the_longest_sleeps",
     .interval = "7fffffff",
     .sleeps = std::vector<long>(60, longest_sleep)},
    // 17 of the longest sleeps and one second: the last second is slept too.
    {.name = "the_second_over_17_longest_sleeps_is_slept_too",
     .interval = "24444444",
     .sleeps =
         [] {
           std::vector<long> sleeps(17, longest_sleep);
           sleeps.push_back(1);
           return sleeps;
         }()},
};

INSTANTIATE_TEST_SUITE_P(cases, long_interval, testing::ValuesIn(long_interval_cases), case_name());

// A pause cut short by a signal is finished, for the time that was left, and
// then the next pass sends. The signal is made to come just before the end:
// the first sleep fails with EINTR and leaves no time to sleep.
TEST(background, interrupted_pause_is_resumed) {
  const temporary_path trace("trace");
  udp_receiver receiver;
  client_process client(traced_client(
      {"-e", "trace=" + pause_calls, "-e",
       "inject=clock_nanosleep:error=EINTR:when=1:poke_exit=@arg4=" + std::string(32, '0'), "-e",
       "inject=nanosleep:error=EINTR:when=1:poke_exit=@arg2=" + std::string(32, '0')},
      account({"-b", "5"}), trace.path()));
  EXPECT_EQ(receiver.receive(2, 5s), std::vector<std::string>(2, account_datagram));
  ASSERT_TRUE(wait_for_text(trace, "{tv_sec=300, tv_nsec=0}", 2));
  EXPECT_EQ(pause_lengths(trace.text(), 300), (std::vector<long>{300, 0, 300}));
  EXPECT_EQ(receiver.receive(300ms), std::nullopt);
}

// Text printed before the split is written once, by the command, even when
// the child ends normally and writes out its own buffer.
TEST(background, text_before_the_split_is_written_once) {
  if (!tests_are_subreaper()) {
    GTEST_SKIP() << "the emulator refuses the subreaper, so the child cannot be waited for";
  }
  client_process client(client_command(unresolvable, {"-h", "-b", "5", "-v"}));
  EXPECT_EQ(client.wait(2s), 0);
  EXPECT_EQ(client.wait_for_descendant(), 1);
  const std::string lookup = "gethostbyname error for host: no-such-host.invalid\n";
  const std::string out = client.out();
  EXPECT_TRUE(out == expected::help + notice(5) + lookup ||
              out == expected::help + lookup + notice(5))
      << out;
}

// Over many passes the child holds no more descriptors or memory.
TEST(background, child_does_not_grow_over_1000_passes) {
  struct snapshot {
    std::size_t descriptors;
    long rss_kib;
  };
  // The child's descriptors and memory after `passes` passes; nothing, after
  // a failure, when the client did not get that far.
  auto run = [](int passes) -> std::optional<snapshot> {
    udp_receiver receiver;
    client_process client(traced_client(
        {"-e", "inject=" + pause_calls + ":retval=0:when=1.." + std::to_string(passes - 1)},
        account({"-v", "-b", "5"})));
    // A client that dies on the way fails the test at once, not at the timeout.
    const auto lives = [&] { return !client.processes_named(client_process_name()).empty(); };
    const auto received = receiver.receive(static_cast<std::size_t>(passes), 60s, lives).size();
    if (received != static_cast<std::size_t>(passes)) {
      ADD_FAILURE() << received << " datagrams of " << passes << "; "
                    << (lives() ? "the client is still running" : "the client has ended");
      return std::nullopt;
    }
    EXPECT_EQ(receiver.receive(300ms), std::nullopt);
    const auto child = client.sole_process_named(client_process_name());
    EXPECT_TRUE(child);
    if (!child) return std::nullopt;
    const std::string proc = "/proc/" + std::to_string(*child);
    const auto fds = std::distance(std::filesystem::directory_iterator(proc + "/fd"),
                                   std::filesystem::directory_iterator{});
    const std::string status = read_file(proc + "/status");
    const long rss = std::atol(status.c_str() + status.find("RssAnon:") + 8);
    return snapshot{static_cast<std::size_t>(fds), rss};
  };
  // Whatever the first passes set up once (buffers, pages of stack) is in
  // place after a thousand; the next thousand must add nothing.
  const auto first = run(1000);
  ASSERT_TRUE(first);
  const auto second = run(2000);
  ASSERT_TRUE(second);
  const snapshot& before = *first;
  const snapshot& after = *second;
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_GT(before.rss_kib, 0);
  // Under qemu-user the memory is the emulator's too, whose own heap varies
  // by some pages from one run to the next: there a leak must be larger to
  // show (64 bytes a pass), and the native suite and memcheck hold the
  // program itself to the tighter bound.
  const long slack_kib = client_runs_under_emulator() ? 64 : 16;
  EXPECT_LE(after.rss_kib, before.rss_kib + slack_kib)
      << "anonymous resident KiB after 1000 passes";
}

// Foreground mode: the passes run in the started process itself, which a
// supervisor holds and stops.

// The one client process of the group, which must be the started command's
// own process or, under a PID namespace, its only client.
std::optional<pid_t> sole_client(const client_process& client) {
  return client.sole_process_named(client_process_name());
}

// Sends `signal` to the one client process of the group, and waits for the
// started process: how it ended, or nothing.
std::optional<int> stop_client(client_process& client, int signal,
                               std::chrono::milliseconds timeout) {
  const auto pid = sole_client(client);
  if (!pid || kill(*pid, signal) != 0) {
    ADD_FAILURE() << "no client to stop";
    return std::nullopt;
  }
  return client.wait(timeout);
}

struct stop_case {
  const char* name;
  int signal = 0;
};

class foreground_stop : public testing::TestWithParam<stop_case> {};

// It sends at once, writes its line at once though its output is a file,
// makes no child, stays, and ends at once, with status 0, on the signal.
TEST_P(foreground_stop, ends_at_once_with_status_0) {
  udp_receiver receiver;
  client_process client(client_command(loopback, account({"-v", "-f", "-b", "5"})));
  EXPECT_EQ(receiver.receive(1, 5s), std::vector<std::string>{account_datagram});
  const std::string line = trace_line("jan", "0.0.0.0", "dom.example");
  EXPECT_TRUE(eventually([&] { return client.out() == line; }, 2s)) << client.out();
  EXPECT_EQ(client.wait(300ms), std::nullopt) << "the client did not stay";
  EXPECT_EQ(stop_client(client, GetParam().signal, 1s), 0);
  EXPECT_EQ(client.out(), line);
  EXPECT_EQ(client.err(), "");
}

const stop_case stop_cases[] = {{.name = "on_sigterm", .signal = SIGTERM},
                                {.name = "on_sigint", .signal = SIGINT}};

INSTANTIATE_TEST_SUITE_P(cases, foreground_stop, testing::ValuesIn(stop_cases), case_name());

// A stop that comes during a pass waits for it: the trace line and the
// datagram go out whole, and then the process ends with status 0. strace
// holds the pass open just after the line is written, for the signal to
// land there.
class stop_during_a_pass : public testing::TestWithParam<stop_case> {};

TEST_P(stop_during_a_pass, lets_the_pass_finish) {
  udp_receiver receiver;
  client_process client(traced_client({"-e", "inject=write:delay_exit=1500000:when=1"},
                                      account({"-v", "-f", "-b", "5"})));
  const std::string line = trace_line("jan", "0.0.0.0", "dom.example");
  ASSERT_TRUE(eventually([&] { return client.out() == line; }, 5s)) << client.out();
  EXPECT_EQ(stop_client(client, GetParam().signal, 5s), 0);
  EXPECT_EQ(receiver.receive(1, 5s), std::vector<std::string>{account_datagram});
  EXPECT_EQ(client.out(), line);
  EXPECT_EQ(client.err(), "");
  EXPECT_EQ(receiver.receive(200ms), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(cases, stop_during_a_pass, testing::ValuesIn(stop_cases), case_name());

TEST(foreground, sends_once_per_pass_in_the_same_process) {
  udp_receiver receiver;
  client_process client(traced_client({"-e", "inject=" + pause_calls + ":retval=0:when=1..2"},
                                      account({"-v", "-f", "-b", "5"})));
  EXPECT_EQ(receiver.receive(3, 5s), std::vector<std::string>(3, account_datagram));
  EXPECT_EQ(receiver.receive(300ms), std::nullopt);
  const std::string line = trace_line("jan", "0.0.0.0", "dom.example");
  EXPECT_TRUE(eventually([&] { return client.out() == line + line + line; }, 2s)) << client.out();
  EXPECT_EQ(client.processes_named(client_process_name()).size(), 1U) << "a child was made";
}

TEST(foreground, without_an_interval_is_one_update) {
  udp_receiver receiver;
  client_process client(client_command(loopback, account({"-v", "-f"})));
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(client.out(), trace_line("jan", "0.0.0.0", "dom.example"));
  EXPECT_EQ(receiver.receive(1), std::vector<std::string>{account_datagram});
  EXPECT_EQ(receiver.receive(200ms), std::nullopt);
}

// In a PID namespace of its own the client is PID 1, to which the kernel
// delivers only the signals it handles.
TEST(foreground, ends_on_sigterm_as_pid_1) {
  udp_receiver receiver;
  std::vector<std::string> command = {UNSHARE, "--pid", "--fork", "--kill-child"};
  for (const auto& word : client_command(loopback, account({"-f", "-b", "5"}))) {
    command.push_back(word);
  }
  client_process client(command);
  EXPECT_EQ(receiver.receive(1, 5s), std::vector<std::string>{account_datagram});
  EXPECT_EQ(stop_client(client, SIGTERM, 1s), 0);
  EXPECT_EQ(client.err(), "");
}

// A name server that takes the question and never answers, on 127.0.0.1,
// where the resolver asks when /etc/resolv.conf names none.
class silent_name_server {
 public:
  silent_name_server() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~silent_name_server() { close(fd_); }
  silent_name_server(const silent_name_server&) = delete;
  silent_name_server& operator=(const silent_name_server&) = delete;

  bool bound() const { return bound_; }
  // Whether a question has come within `timeout`.
  bool asked(std::chrono::milliseconds timeout) const {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(timeout.count())) == 1;
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(foreground, ends_on_sigterm_while_waiting_for_the_name_server) {
  silent_name_server name_server;
  if (!name_server.bound()) GTEST_SKIP() << "port 53 on 127.0.0.1 cannot be bound here";
  const temporary_path no_name_servers("resolv.conf");
  // The client sees an empty resolver configuration, in a mount namespace of
  // its own.
  const std::string bind_and_run = "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"";
  std::vector<std::string> command = {
      UNSHARE,   "--mount", "--propagation", "private",
      "/bin/sh", "-c",      bind_and_run,    no_name_servers.path()};
  for (const auto& word : client_command(unresolvable, {"-v", "-f", "-b", "5"})) {
    command.push_back(word);
  }
  client_process client(command);
  ASSERT_TRUE(name_server.asked(5s)) << client.out() << client.err();
  EXPECT_EQ(stop_client(client, SIGTERM, 1s), 0);
  EXPECT_EQ(client.out(), "");
  EXPECT_EQ(client.err(), "");
}

}  // namespace
