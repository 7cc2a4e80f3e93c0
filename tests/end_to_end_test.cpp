// The built client, run as a whole process against a receiver on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected_texts.h"
#include "harness.h"

namespace {

const std::string loopback = LOOPBACK_CLIENT;
const std::string unresolvable = UNRESOLVABLE_CLIENT;

using expected::notice;
using expected::trace_line;

// The datagram as the server must receive it, built by hand.
std::string datagram(const std::string& login, const std::string& pass, const std::string& ip,
                     const std::string& domena) {
  std::string bytes(152, '\0');
  bytes[0] = 2;
  bytes.replace(4, login.size(), login);
  bytes.replace(36, pass.size(), pass);
  bytes.replace(68, ip.size(), ip);
  bytes.replace(84, domena.size(), domena);
  bytes[148] = 1;
  return bytes;
}

const std::string account_datagram = datagram("jan", "tajne", "0.0.0.0", "dom.example");
const std::vector<std::string> account_args = {"-u", "jan", "-p", "tajne", "-d", "dom.example"};

std::vector<std::string> with(const std::string& program, const std::vector<std::string>& args) {
  return client_command(program, args);
}

// The system calls that pause the client, and that create its child: glibc
// and musl choose different ones.
const std::string pauses = "nanosleep,clock_nanosleep";
const std::string fork_fails = "inject=fork,clone,clone3:error=EAGAIN";

// The loopback client under strace.
std::vector<std::string> traced_client(const std::vector<std::string>& strace_args,
                                       const std::vector<std::string>& client_args,
                                       const std::string& trace_file = "/dev/null") {
  return under_strace(strace_args, with(loopback, client_args), trace_file);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Pauses of `seconds` that the trace shows cut short by an injected result.
std::size_t injected_pauses(const std::string& trace, long seconds) {
  std::istringstream lines(trace);
  std::size_t count = 0;
  const std::string length = "{tv_sec=" + std::to_string(seconds) + ", tv_nsec=0}";
  for (std::string line; std::getline(lines, line);) {
    if (line.find(length) != std::string::npos && line.find("(INJECTED)") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// Waits until `file` holds `count` copies of `part`.
bool wait_for_text(const temporary_file& file, const std::string& part, std::size_t count) {
  for (int i = 0; i < 2000; ++i) {
    if (count_of(file.text(), part) >= count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

struct one_shot_case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> datagrams;
};

class one_shot : public testing::TestWithParam<one_shot_case> {};

TEST_P(one_shot, prints_exits_and_sends_exactly) {
  const auto& c = GetParam();
  udp_receiver receiver;
  client_process client(with(loopback, c.args), client_process::output::file, "ddns-client");
  EXPECT_EQ(client.wait(), c.status);
  EXPECT_EQ(client.out(), c.out);
  EXPECT_EQ(client.err(), c.err);
  EXPECT_EQ(receiver.receive(c.datagrams.size()), c.datagrams);
  EXPECT_EQ(receiver.receive(100ms), std::nullopt) << "more datagrams than expected";
}

const one_shot_case one_shot_cases[] = {
    {"verbose_update",
     {"-v", "-u", "jan", "-p", "tajne", "-d", "dom.example"},
     0,
     trace_line("jan", "0.0.0.0", "dom.example"),
     "",
     {account_datagram}},
    {"quiet_update_with_address",
     {"-u", "jan", "-p", "tajne", "-d", "dom.example", "-a", "192.0.2.7"},
     0,
     "",
     "",
     {datagram("jan", "tajne", "192.0.2.7", "dom.example")}},
    {"help_goes_on_with_defaults",
     {"-h", "-v"},
     0,
     expected::help + trace_line("", "0.0.0.0", ""),
     "",
     {datagram("", "", "0.0.0.0", "")}},
    {"unknown_option_goes_on",
     {"-x"},
     0,
     expected::help,
     expected::invalid_option_x,
     {datagram("", "", "0.0.0.0", "")}},
    {"usage", {}, 1, expected::usage, "", {}},
    {"version",
     {"-u", "jan", "-V", "-v"},
     1,
     expected::banner(SERVICE_WEB_ADDRESS, PROGRAM_VERSION),
     "",
     {}},
    {"interval_too_small", {"-b", "4", "-v"}, 1, expected::interval_too_small, "", {}},
    {"password_too_long", {"-p", std::string(32, 'p')}, 1, expected::too_long('p', 31), "", {}},
};

void PrintTo(const one_shot_case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(cases, one_shot, testing::ValuesIn(one_shot_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(one_shot, succeeds_when_nothing_listens) {
  client_process client(with(loopback, {"-u", "jan"}));
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(client.err(), "");
}

// The datagram goes to the address the lookup gave, not to any address of
// this host: a build whose server is 127.0.0.2 reaches a receiver bound there
// alone, and nothing reaches 127.0.0.1.
TEST(one_shot, sends_to_the_looked_up_address) {
  udp_receiver first;
  udp_receiver second("127.0.0.2");
  client_process client(with(SECOND_LOOPBACK_CLIENT, account_args));
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(second.receive(1), std::vector<std::string>{account_datagram});
  EXPECT_EQ(first.receive(100ms), std::nullopt);
}

// A launcher may start the client with standard input closed; its socket is
// then descriptor 0, which is as good as any.
TEST(one_shot, sends_when_its_socket_is_descriptor_0) {
  udp_receiver receiver;
  client_process client(with(loopback, account_args), client_process::output::file, nullptr,
                        client_process::input::closed);
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(client.err(), "");
  EXPECT_EQ(receiver.receive(1), std::vector<std::string>{account_datagram});
}

TEST(one_shot, reports_a_host_that_cannot_be_looked_up) {
  client_process client(with(unresolvable, {"-v", "-u", "jan"}));
  EXPECT_EQ(client.wait(), 1);
  EXPECT_EQ(client.out(), "gethostbyname error for host: no-such-host.invalid\n");
  EXPECT_EQ(client.err(), "");
}

// Failed system calls, injected from outside.
struct fault_case {
  const char* name;
  std::string injection;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  std::size_t datagrams;
};

class injected_fault : public testing::TestWithParam<fault_case> {};

TEST_P(injected_fault, is_reported_with_its_status) {
  const auto& c = GetParam();
  udp_receiver receiver;
  client_process client(traced_client({"-e", c.injection}, c.args));
  EXPECT_EQ(client.wait(), c.status);
  EXPECT_EQ(client.out(), c.out);
  EXPECT_EQ(client.err(), c.err);
  EXPECT_EQ(receiver.receive(c.datagrams, 1s).size(), c.datagrams);
  EXPECT_EQ(receiver.receive(100ms), std::nullopt);
}

const std::vector<std::string> account = {"-v", "-u", "jan", "-p", "tajne", "-d", "dom.example"};
const std::vector<std::string> background_account = {"-b", "5",     "-u", "jan",
                                                     "-p", "tajne", "-d", "dom.example"};

const fault_case fault_cases[] = {
    {"socket", "inject=socket:error=EMFILE", account, 1, "",
     "client: can't open datagram socket: " + expected::too_many_open_files + "\n", 0},
    {"send", "inject=sendto:error=ENETUNREACH", account, 1,
     trace_line("jan", "0.0.0.0", "dom.example"),
     "client: can't send datagram: " + expected::network_unreachable + "\n", 0},
    {"fork",
     fork_fails,
     {"-v", "-b", "5", "-u", "jan"},
     252,
     "",
     "Fork failure \n: Resource temporarily unavailable\n",
     0},
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(cases, injected_fault, testing::ValuesIn(fault_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The socket's close is the run's last close: count the closes of a clean
// run, then make that one fail.
TEST(injected_fault, close_failure_ends_with_255) {
  const temporary_file trace("trace");
  std::size_t closes = 0;
  {
    udp_receiver receiver;
    client_process counted(traced_client({"-e", "trace=close"}, account, trace.path()));
    ASSERT_EQ(counted.wait(), 0);
    closes = count_of(trace.text(), "close(");
    ASSERT_GT(closes, 0U);
  }
  udp_receiver receiver;
  client_process client(
      traced_client({"-e", "inject=close:error=EIO:when=" + std::to_string(closes)}, account));
  EXPECT_EQ(client.wait(), 255);
  EXPECT_EQ(client.out(), trace_line("jan", "0.0.0.0", "dom.example"));
  EXPECT_EQ(client.err(), "");
  EXPECT_EQ(receiver.receive(1, 1s), std::vector<std::string>{account_datagram});
}

// The password never shows, on any path that prints.
struct sentinel_case {
  const char* name;
  std::vector<std::string> argv;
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

void PrintTo(const sentinel_case& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> with_sentinel(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), {"-u", "jan", "-p", sentinel});
  return with(program, args);
}

const sentinel_case sentinel_cases[] = {
    {"banner", with_sentinel(loopback, {"-V"})},
    {"help", with_sentinel(loopback, {"-h"})},
    {"unknown_option", with_sentinel(loopback, {"-x"})},
    {"trace_line", with_sentinel(loopback, {"-v"})},
    {"notice", with_sentinel(loopback, {"-v", "-b", "5"})},
    {"interval_too_small", with_sentinel(loopback, {"-b", "4"})},
    {"password_too_long", with(loopback, {"-p", sentinel + sentinel + sentinel})},
    {"login_too_long", with_sentinel(loopback, {"-u", std::string(32, 'u')})},
    {"lookup", with_sentinel(unresolvable, {"-v"})},
    {"lookup_in_background", with_sentinel(unresolvable, {"-v", "-b", "5"})},
    {"socket", traced_client({"-e", "inject=socket:error=EMFILE"}, {"-v", "-p", sentinel})},
    {"send", traced_client({"-e", "inject=sendto:error=ENETUNREACH"}, {"-v", "-p", sentinel})},
    {"fork", traced_client({"-e", fork_fails}, {"-v", "-b", "5", "-p", sentinel})},
};

INSTANTIATE_TEST_SUITE_P(cases, password_sentinel, testing::ValuesIn(sentinel_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Background mode: the command returns, the child goes on sending.

TEST(background, returns_at_once_and_leaves_a_sending_child) {
  udp_receiver receiver;
  client_process client(with(loopback, background_account));
  EXPECT_EQ(client.wait(2s), 0);
  EXPECT_EQ(client.out(), "");
  EXPECT_EQ(client.err(), "");
  EXPECT_EQ(receiver.receive(1, 5s), std::vector<std::string>{account_datagram});
  EXPECT_EQ(receiver.receive(200ms), std::nullopt);
  EXPECT_TRUE(client.sole_process_named(client_process_name()));
}

TEST(background, verbose_parent_prints_the_interval_in_decimal) {
  udp_receiver receiver;
  client_process client(
      with(loopback, {"-v", "-b", "10", "-u", "jan", "-p", "tajne", "-d", "dom.example"}));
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
  udp_receiver receiver;
  client_process client(with(loopback, {"-b", "5", "-u", "jan", "-psekret-haslo"}));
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
  const temporary_file trace("trace");
  udp_receiver receiver;
  client_process client(
      traced_client({"-e", "trace=" + pauses, "-e", "inject=" + pauses + ":retval=0:when=1..2"},
                    {"-v", "-b", "10", "-u", "jan", "-p", "tajne", "-d", "dom.example"},
                    trace.path()),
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

// The longest interval is 2^31-1 minutes: 60 of the longest sleeps.
TEST(background, longest_interval_is_paused_in_full) {
  const temporary_file trace("trace");
  udp_receiver receiver;
  client_process client(traced_client(
      {"-e", "trace=" + pauses, "-e", "inject=" + pauses + ":retval=0:when=1..60"},
      {"-b", "7fffffff", "-u", "jan", "-p", "tajne", "-d", "dom.example"}, trace.path()));
  EXPECT_EQ(receiver.receive(2, 10s).size(), 2U);
  EXPECT_EQ(receiver.receive(300ms), std::nullopt);
  ASSERT_TRUE(wait_for_text(trace, "(INJECTED)", 60));
  EXPECT_EQ(injected_pauses(trace.text(), 2147483647), 60U);
}

// The seconds that each pause of the client's trace asked for, in order.
// The client is the process that asks for `interval` seconds first: an
// emulator's own threads sleep too.
std::vector<long> pause_lengths(const std::string& trace, long interval) {
  std::istringstream lines(trace);
  std::vector<long> lengths;
  long client = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("{tv_sec=");
    if (line.find("nanosleep(") == std::string::npos || at == std::string::npos) continue;
    const long pid = std::atol(line.c_str());
    const long seconds = std::atol(line.c_str() + at + 8);
    if (client == 0 && seconds == interval) client = pid;
    if (pid == client) lengths.push_back(seconds);
  }
  return lengths;
}

// A pause cut short by a signal is finished, for the time that was left, and
// then the next pass sends. The signal is made to come just before the end:
// the first sleep fails with EINTR and leaves no time to sleep.
TEST(background, interrupted_pause_is_resumed) {
  const temporary_file trace("trace");
  udp_receiver receiver;
  client_process client(traced_client(
      {"-e", "trace=" + pauses, "-e",
       "inject=clock_nanosleep:error=EINTR:when=1:poke_exit=@arg4=" + std::string(32, '0'), "-e",
       "inject=nanosleep:error=EINTR:when=1:poke_exit=@arg2=" + std::string(32, '0')},
      background_account, trace.path()));
  EXPECT_EQ(receiver.receive(2, 5s), std::vector<std::string>(2, account_datagram));
  ASSERT_TRUE(wait_for_text(trace, "{tv_sec=300, tv_nsec=0}", 2));
  EXPECT_EQ(pause_lengths(trace.text(), 300), (std::vector<long>{300, 0, 300}));
  EXPECT_EQ(receiver.receive(300ms), std::nullopt);
}

// Text printed before the split is written once, by the command, even when
// the child ends normally and writes out its own buffer.
TEST(background, text_before_the_split_is_written_once) {
  client_process client(with(unresolvable, {"-h", "-b", "5", "-v"}));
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
  auto run = [](int passes) {
    udp_receiver receiver;
    client_process client(traced_client(
        {"-e", "inject=" + pauses + ":retval=0:when=1.." + std::to_string(passes - 1)},
        {"-v", "-b", "5", "-u", "jan", "-p", "tajne", "-d", "dom.example"}));
    EXPECT_EQ(receiver.receive(static_cast<std::size_t>(passes), 60s).size(),
              static_cast<std::size_t>(passes));
    EXPECT_EQ(receiver.receive(300ms), std::nullopt);
    const auto child = client.sole_process_named(client_process_name());
    EXPECT_TRUE(child);
    if (!child) return snapshot{0, 0};
    const std::string proc = "/proc/" + std::to_string(*child);
    const auto fds = std::distance(std::filesystem::directory_iterator(proc + "/fd"),
                                   std::filesystem::directory_iterator{});
    const std::string status = read_file(proc + "/status");
    const long rss = std::atol(status.c_str() + status.find("RssAnon:") + 8);
    return snapshot{static_cast<std::size_t>(fds), rss};
  };
  // Whatever the first passes set up once (buffers, pages of stack) is in
  // place after a thousand; the next thousand must add nothing.
  const snapshot before = run(1000);
  const snapshot after = run(2000);
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_GT(before.rss_kib, 0);
  EXPECT_LE(after.rss_kib, before.rss_kib + 16) << "anonymous resident KiB after 1000 passes";
}

}  // namespace
