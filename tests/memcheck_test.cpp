// The client under valgrind's memcheck: no invalid access, no byte that was
// never written reaching sendto, and no leak, in the command and in a
// background child alike.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// valgrind follows the child of a fork itself, and writes one log for each
// process it checks, named after its pid: that is how a test knows which
// processes were checked, whatever the CPU.
std::vector<std::string> memcheck(const temporary_path& logs,
                                  const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VALGRIND,
                                   "-q",
                                   "--error-exitcode=99",
                                   "--track-origins=yes",
                                   "--leak-check=full",
                                   "--log-file=" + logs.path() + "/%p",
                                   test_client("loopback")};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The logs that hold anything: each is a fault.
std::map<std::string, std::string> complaints(const std::map<std::string, std::string>& logs) {
  std::map<std::string, std::string> found;
  for (const auto& [pid, text] : logs) {
    if (!text.empty()) found[pid] = text;
  }
  return found;
}

TEST(memcheck, one_shot_run_is_clean) {
  const temporary_path logs("memcheck", temporary_path::kind::directory);
  udp_receiver receiver;
  client_process client(memcheck(logs, account({"-v"})));
  EXPECT_EQ(client.wait(60s), 0);
  EXPECT_EQ(receiver.receive(1, 5s).size(), 1U);
  EXPECT_EQ(logs.files().size(), 1U);
  EXPECT_EQ(complaints(logs.files()), (std::map<std::string, std::string>{}));
}

// Several passes of a background child, its pauses cut short; then the child
// is ended as a user would end it, and memcheck looks for leaks.
TEST(memcheck, background_passes_are_clean) {
  const temporary_path logs("memcheck", temporary_path::kind::directory);
  udp_receiver receiver;
  client_process client(under_strace({"-e", "inject=" + pause_calls + ":retval=0:when=1..4"},
                                     memcheck(logs, account({"-v", "-b", "5"}))));
  EXPECT_EQ(receiver.receive(5, 60s).size(), 5U);
  // Two logs, the command's and the child's: the child runs under memcheck
  // too. It is the one still alive once the command has ended.
  ASSERT_EQ(logs.files().size(), 2U);
  std::vector<pid_t> checked;
  for (const auto& [pid, text] : logs.files()) checked.push_back(std::stoi(pid));
  const auto child = client.sole_process_among(checked);
  ASSERT_TRUE(child);
  kill(*child, SIGTERM);
  EXPECT_EQ(client.wait_for_descendant(60s), 128 + SIGTERM);
  EXPECT_EQ(complaints(logs.files()), (std::map<std::string, std::string>{}));
}

}  // namespace
