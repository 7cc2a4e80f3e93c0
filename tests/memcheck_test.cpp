// The client under valgrind's memcheck: no invalid access, and no byte that
// was never written reaches sendto.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::vector<std::string> account = {"-u", "jan", "-p", "tajne", "-d", "dom.example"};

std::vector<std::string> memcheck(const std::string& log, std::vector<std::string> args) {
  std::vector<std::string> argv = {
      VALGRIND,       "-q", "--error-exitcode=99", "--track-origins=yes", "--log-file=" + log,
      LOOPBACK_CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST(memcheck, one_shot_run_is_clean) {
  const temporary_file log("memcheck");
  udp_receiver receiver;
  std::vector<std::string> args = account;
  args.insert(args.begin(), "-v");
  client_process client(memcheck(log.path(), args));
  EXPECT_EQ(client.wait(60s), 0);
  EXPECT_EQ(receiver.receive(1, 5s).size(), 1U);
  EXPECT_EQ(log.text(), "");
}

// Several passes of a background child, its pauses cut short; then the child
// is ended as a user would end it.
TEST(memcheck, background_passes_are_clean) {
  const temporary_file log("memcheck");
  udp_receiver receiver;
  std::vector<std::string> args = account;
  args.insert(args.begin(), {"-v", "-b", "5"});
  client_process client(under_strace({"-e", "inject=nanosleep,clock_nanosleep:retval=0:when=1..4"},
                                     memcheck(log.path(), args)));
  EXPECT_EQ(receiver.receive(5, 60s).size(), 5U);
  const auto child = client.sole_process_named("memcheck-amd64-");
  ASSERT_TRUE(child);
  kill(*child, SIGTERM);
  EXPECT_EQ(client.wait_for_descendant(60s), 128 + SIGTERM);
  EXPECT_EQ(log.text(), "");
}

}  // namespace
