// The -P reader, given its line in pieces, as a pipe or a FIFO gives it.
// The whole-file cases are in command_line_test.cpp.

#include "cli/password_file.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"

namespace {

struct pieces_case {
  const char* name;
  std::vector<std::string> pieces = {};  // each written once the one before is read
  std::optional<std::string> password = {};
  // Whether the writer keeps the pipe open after the last piece, until the
  // reader is done, as a program that writes a secret and goes on does.
  bool kept_open = false;
  // How many bytes the reader leaves in the pipe: none, unless the line
  // goes on past what the buffer takes.
  int left_unread = 0;
};

class password_file_in_pieces : public testing::TestWithParam<pieces_case> {};

// Whether, within a few seconds, the pipe of `read_end` is empty or the
// reader is done, leaving what it did not need.
bool drained(int read_end, const std::atomic<bool>& reader_done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int unread = 0;
  while (!reader_done && ioctl(read_end, FIONREAD, &unread) == 0 && unread > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_P(password_file_in_pieces, reads_until_the_line_ends) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const int read_end = pipe_ends[0];
  const int write_end = pipe_ends[1];
  // The reader opens the pipe by a path, as it would open a FIFO.
  const std::string path = "/proc/self/fd/" + std::to_string(read_end);

  // Each piece goes in only once the reader has taken the one before, so
  // that each read returns one piece. Then the pipe is closed: the end of
  // the file. A pipe kept open is closed only once the reader is done, or,
  // when it waits for more, after a while.
  std::atomic<bool> reader_done = false;
  std::atomic<bool> writer_gave_up = false;
  std::thread writer([&] {
    for (const auto& piece : GetParam().pieces) {
      if (!drained(read_end, reader_done)) break;
      if (write(write_end, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
    }
    drained(read_end, reader_done);
    if (GetParam().kept_open) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (!reader_done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      writer_gave_up = !reader_done;
    }
    close(write_end);
  });
  char pass[option_text_size];
  std::FILE* out = std::tmpfile();
  const bool read = read_password_file(path.c_str(), pass, out);
  reader_done = true;
  std::fclose(out);
  // A reader that stopped early leaves the writer waiting on a full pipe.
  writer.join();
  int unread = 0;
  ioctl(read_end, FIONREAD, &unread);
  close(read_end);
  EXPECT_EQ(unread, GetParam().left_unread);

  EXPECT_FALSE(writer_gave_up) << "the reader waited for the end of the file";

  ASSERT_EQ(read, GetParam().password.has_value());
  if (read) {
    EXPECT_EQ(std::string(pass), *GetParam().password);
  }
}

const pieces_case pieces_cases[] = {
    {.name = "two_pieces_make_one_line", .pieces = {"taj", "ne\n"}, .password = "tajne"},
    {.name = "a_line_without_its_end_ends_with_the_file",
     .pieces = {"taj", "ne"},
     .password = "tajne"},
    {.name = "many_pieces_make_one_line",
     .pieces = {"t", "a", "j", "n", "e", "\n"},
     .password = "tajne"},
    {.name = "a_carriage_return_split_from_its_line_feed_is_dropped",
     .pieces = {"tajne\r", "\n"},
     .password = "tajne"},
    {.name = "the_line_is_taken_without_waiting_for_the_end_of_the_file",
     .pieces = {"taj", "ne\n"},
     .password = "tajne",
     .kept_open = true},
    {.name = "what_follows_the_line_is_not_read",
     .pieces = {"taj", "ne\nsecond line\n"},
     .password = "tajne"},
    {.name = "a_windows_line_end_alone_gives_no_password", .pieces = {"\r", "\n"}},
    {.name = "a_long_line_in_pieces_is_kept_to_the_buffer",
     .pieces = {std::string(60, 'x'), std::string(40, 'x')},
     .password = std::string(99, 'x')},
    // The second read may ask only for the room that is left.
    {.name = "a_piece_larger_than_the_room_left_is_read_only_to_the_buffer",
     .pieces = {std::string(60, 'x'), std::string(60, 'y')},
     .password = std::string(60, 'x') + std::string(39, 'y'),
     .left_unread = 20},
};

INSTANTIATE_TEST_SUITE_P(cases, password_file_in_pieces, testing::ValuesIn(pieces_cases),
                         case_name());

}  // namespace
