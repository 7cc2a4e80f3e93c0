/*
 * Checks parse_command_line from the outside: a row gives the arguments, and the test compares the
 * yielded settings or exit status and the exact texts written. argv_buffer makes the arguments
 * writable, scan runs the parser with its output and stderr caught in memory, and expect_scan
 * compares the scan_result with the row. The tests for -P first write a temporary file, then turn
 * their row into a scan_case and go through the same comparison. A scan swaps the process-wide
 * stderr while it runs, so scans must follow one another.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "build_settings.h"
#include "case_name.h"
#include "expected_texts.h"

// What a failed comparison shows of the settings.
void PrintTo(const client_options& options, std::ostream* os) {
  // Indexed by the number of the mode, so the names must stand in the order of run_mode's
  // enumerators, and a new mode needs a name here. GoogleTest finds PrintTo through the namespace
  // of its argument, which is why it stands outside the unnamed namespace below.
  const char* modes[] = {"once", "background", "foreground"};
  *os << "{login=\"" << options.login << "\" pass=\"" << options.pass << "\" domena=\""
      << options.domena << "\" ip=\"" << options.ip << "\" verbose=" << options.verbose
      << " mode=" << modes[static_cast<int>(options.mode)]
      << " interval_minutes=" << options.interval_minutes << "}";
}

namespace {

// A stream that writes into memory.
class memory_stream {
 public:
  // The stream holds on to the addresses of both members and updates them as it is flushed or
  // closed, so the object can't be moved.
  memory_stream() : file_(open_memstream(&buffer_, &size_)) {}
  ~memory_stream() {
    // open_memstream may have failed and left no stream to close. Closing comes before the free
    // below, because it can still write to the buffer.
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  // Two copies would each close the stream and free the buffer.
  memory_stream(const memory_stream&) = delete;
  memory_stream& operator=(const memory_stream&) = delete;

  std::FILE* file() const { return file_; }
  std::string text() {
    // Without the flush, buffer_ and size_ may lag behind what was written.
    std::fflush(file_);
    return {buffer_, size_};
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  // Must stay below buffer_ and size_: members are initialised in order of declaration, and their
  // initialisers would otherwise run after open_memstream had been given them.
  std::FILE* file_;
};

// getopt permutes argv and the scan wipes the password in it, so every run
// gets writable copies of its arguments.
struct argv_buffer {
  // Builds the strings first and the pointers second. Growing `storage` afterwards would
  // invalidate the pointers, and a short string even keeps its characters inside the object that
  // moves.
  explicit argv_buffer(const std::vector<std::string>& args) {
    storage.push_back("ddns-client");
    storage.insert(storage.end(), args.begin(), args.end());
    for (auto& arg : storage) pointers.push_back(arg.data());
    // The null pointer that ends an argv; it is not counted by argc().
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage.size()); }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// What a scan yields, and what it writes: its own texts, and getopt's
// diagnostics.
struct scan_result {
  // Holds the settings when the run is to go on, and the exit status when it is to end.
  std::variant<client_options, exit_status> yield;
  std::string out;
  std::string err;
};

// getopt complains through the stderr stream. Swapping the stream, and not
// the descriptor, leaves a sanitizer's report on the real standard error.
scan_result scan(argv_buffer& argv) {
  memory_stream out;
  memory_stream err;
  std::FILE* const saved_stderr = stderr;
  // From here to the restoring line, whatever the process writes through stderr lands in `err`, so
  // only the parser may run in between. Assigning to stderr works with glibc, where it is a
  // variable.
  stderr = err.file();
  auto yield = parse_command_line(argv.argc(), argv.pointers.data(), out.file());
  stderr = saved_stderr;
  // The texts are copied into the result before the two streams are destroyed at the end of the
  // function.
  return {std::move(yield), out.text(), err.text()};
}

// A row of a table of scans: the settings that the scan must yield, or the
// status that it must end with, and its exact texts.
struct scan_case {
  const char* name;
  // The empty defaults let a row name only the members it cares about; an omitted text means that
  // nothing may be written.
  std::vector<std::string> args = {};  // after the program's name
  // A row gives either `settings` or `status`; expect_scan fails a row that gives both or neither.
  std::optional<client_options> settings = {};
  std::optional<int> status = {};
  std::string out = {};
  std::string err = {};
};

// Compares a scan with its row. It returns void because ASSERT needs that, and a failed ASSERT
// leaves only this function, so a caller goes on after it.
void expect_scan(const scan_result& result, const scan_case& c) {
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  // The two flags must differ. This catches a mistake in the row itself, before `settings` is
  // dereferenced below.
  ASSERT_NE(c.settings.has_value(), c.status.has_value()) << "a case gives settings or a status";
  if (c.status) {
    const auto* done = std::get_if<exit_status>(&result.yield);
    ASSERT_NE(done, nullptr) << "the scan yielded settings";
    EXPECT_EQ(done->value, *c.status);
  } else {
    const auto* got = std::get_if<client_options>(&result.yield);
    ASSERT_NE(got, nullptr) << "the scan yielded an exit status";
    // Compares the settings as a whole, so a row also checks the ones it leaves at their defaults.
    // On failure PrintTo shows both sides.
    EXPECT_EQ(*got, *c.settings);
  }
}

// The defaults, with `field` set to `value`, for values that no literal
// spells well.
client_options with(char (client_options::*field)[option_text_size], const std::string& value) {
  client_options options;
  // std::string::copy adds no terminating zero, so the text ends properly only if the default
  // field holds zeros behind it. A value longer than option_text_size - 1 would be cut.
  value.copy(options.*field, option_text_size - 1);
  return options;
}

// Expects the parsed number of minutes, so "-b 10" goes with repeating_every(16). The mode
// defaults to background, which is what -b gives without -f.
client_options repeating_every(std::int32_t minutes, run_mode mode = run_mode::background) {
  return {.mode = mode, .interval_minutes = minutes};
}

const client_options full_settings = {
    .login = "jan", .pass = "tajne", .domena = "dom.example", .ip = "192.0.2.7", .verbose = true};

// The longest login or password that is accepted, and one byte more. They must stay above the
// tables that copy them, as initialisation follows the order in the file.
const std::string x31(31, 'x');
const std::string x32(32, 'x');

class command_line_scan : public testing::TestWithParam<scan_case> {};

TEST_P(command_line_scan, yields_settings_or_a_status_with_exact_texts) {
  // A named object, because scan takes it by reference and the parser writes into its strings.
  argv_buffer argv(GetParam().args);
  expect_scan(scan(argv), GetParam());
}

// The -V row places "-b 1" before it and "-q" behind it, yet expects the banner alone: neither the
// small interval nor the unknown option is reported. In " 0x1Eminutes" the blank and the 0x are
// accepted and 1E is 30; the m ends the number. With "-u" over its limit and "-b 1" together, only
// the interval is named, while four long values are all named, in the order u, p, d, a whatever
// their order in argv.
const scan_case scan_cases[] = {
    {.name = "without_arguments_prints_the_usage_and_ends_with_1",
     .args = {},
     .status = 1,
     .out = expected::usage},
    {.name = "a_lone_word_runs_once_with_the_defaults",
     .args = {"update"},
     .settings = client_options{}},
    {.name = "help_is_printed_and_the_run_goes_on",
     .args = {"-h"},
     .settings = client_options{},
     .out = expected::help},
    {.name = "help_given_twice_is_printed_once",
     .args = {"-h", "-h"},
     .settings = client_options{},
     .out = expected::help},
    {.name = "every_option_sets_its_setting",
     .args = {"-u", "jan", "-p", "tajne", "-d", "dom.example", "-a", "192.0.2.7", "-v"},
     .settings = full_settings},
    {.name = "attached_values_count_alike",
     .args = {"-ujan", "-ptajne", "-ddom.example", "-a192.0.2.7", "-v"},
     .settings = full_settings},
    {.name = "words_between_options_are_ignored",
     .args = {"x", "-u", "jan", "y", "-p", "tajne"},
     .settings = client_options{.login = "jan", .pass = "tajne"}},
    {.name = "the_last_occurrence_wins_even_when_shorter",
     .args = {"-u", "longer-name", "-u", "ab"},
     .settings = client_options{.login = "ab"}},
    {.name = "texts_are_taken_as_bytes_unchecked",
     .args = {"-d", "\xb1\xea \xb3", "-a", "not an address"},
     .settings = client_options{.domena = "\xb1\xea \xb3", .ip = "not an address"}},
    {.name = "version_prints_the_banner_and_ends_the_scan",
     .args = {"-u", "x", "-b", "1", "-V", "-v", "-q"},
     .status = 1,
     .out = expected::banner(service_web_address, program_version)},
    {.name = "an_unknown_option_is_reported_and_the_run_goes_on",
     .args = {"-q", "-u", "jan"},
     .settings = client_options{.login = "jan"},
     .out = expected::help,
     .err = "ddns-client: invalid option -- 'q'\n"},
    {.name = "a_missing_value_is_reported_and_the_run_goes_on",
     .args = {"-u"},
     .settings = client_options{},
     .out = expected::help,
     .err = "ddns-client: option requires an argument -- 'u'\n"},

    // -b is read in base 16, as strtol reads it, clamped to 32 bits.
    {.name = "interval_5_is_accepted", .args = {"-b", "5"}, .settings = repeating_every(5)},
    {.name = "interval_10_is_sixteen_minutes",
     .args = {"-b", "10"},
     .settings = repeating_every(16)},
    {.name = "interval_a_is_ten_minutes", .args = {"-b", "a"}, .settings = repeating_every(10)},
    {.name = "interval_takes_a_prefix_and_ignores_trailing_text",
     .args = {"-b", " 0x1Eminutes"},
     .settings = repeating_every(30)},
    {.name = "interval_too_large_is_clamped_to_32_bits",
     .args = {"-b", "ffffffffff"},
     .settings = repeating_every(INT32_MAX)},
    {.name = "interval_4_is_refused",
     .args = {"-b", "4"},
     .status = 1,
     .out = expected::interval_too_small},
    {.name = "interval_0_is_refused",
     .args = {"-b", "0"},
     .status = 1,
     .out = expected::interval_too_small},
    {.name = "a_negative_interval_is_refused",
     .args = {"-b", "-10"},
     .status = 1,
     .out = expected::interval_too_small},
    {.name = "a_hugely_negative_interval_is_clamped_and_refused",
     .args = {"-b", "-ffffffffff"},
     .status = 1,
     .out = expected::interval_too_small},
    // Cut to its low 32 bits instead of clamped, this would be 16.
    {.name = "a_negative_interval_is_clamped_before_it_could_wrap",
     .args = {"-b", "-fffffffff0"},
     .status = 1,
     .out = expected::interval_too_small},
    {.name = "an_interval_without_digits_is_refused",
     .args = {"-b", "zz"},
     .status = 1,
     .out = expected::interval_too_small},
    {.name = "help_is_printed_before_the_interval_is_refused",
     .args = {"-h", "-b", "4"},
     .status = 1,
     .out = expected::help + expected::interval_too_small},

    // A value that does not fit its datagram field is refused, never echoed.
    {.name = "a_login_at_its_capacity_is_accepted",
     .args = {"-u", x31},
     .settings = with(&client_options::login, x31)},
    {.name = "a_password_at_its_capacity_is_accepted",
     .args = {"-p", x31},
     .settings = with(&client_options::pass, x31)},
    {.name = "a_domain_and_address_at_their_capacity_are_accepted",
     .args = {"-d", std::string(63, 'd'), "-a", "255.255.255.255"},
     .settings =
         [] {
           // A function called on the spot, since with() sets one field and this row needs two at
           // their limits.
           client_options options = with(&client_options::domena, std::string(63, 'd'));
           // Replaces the default address and, unlike with(), writes the terminating zero itself.
           std::strcpy(options.ip, "255.255.255.255");
           return options;
         }()},
    {.name = "a_login_over_its_capacity_is_refused",
     .args = {"-u", x32},
     .status = 1,
     .out = expected::too_long('u', 31)},
    {.name = "a_login_over_99_bytes_is_refused",
     .args = {"-u", std::string(150, 'x')},
     .status = 1,
     .out = expected::too_long('u', 31)},
    {.name = "a_password_over_its_capacity_is_refused",
     .args = {"-p", x32},
     .status = 1,
     .out = expected::too_long('p', 31)},
    {.name = "a_domain_over_its_capacity_is_refused",
     .args = {"-d", std::string(64, 'd')},
     .status = 1,
     .out = expected::too_long('d', 63)},
    {.name = "an_address_over_its_capacity_is_refused",
     .args = {"-a", "255.255.255.2550"},
     .status = 1,
     .out = expected::too_long('a', 15)},
    {.name = "every_value_too_long_is_named_in_option_order",
     .args = {"-a", std::string(16, '1'), "-d", std::string(64, 'd'), "-p", x32, "-u", x32},
     .status = 1,
     .out = expected::too_long('u', 31) + expected::too_long('p', 31) +
            expected::too_long('d', 63) + expected::too_long('a', 15)},
    {.name = "the_interval_is_checked_before_the_lengths",
     .args = {"-u", x32, "-b", "1"},
     .status = 1,
     .out = expected::interval_too_small},

    // -f turns background mode into foreground mode, and nothing else.
    {.name = "foreground_with_an_interval_repeats_in_the_foreground",
     .args = {"-f", "-b", "5"},
     .settings = repeating_every(5, run_mode::foreground)},
    {.name = "foreground_after_the_interval_counts_alike",
     .args = {"-b", "5", "-f"},
     .settings = repeating_every(5, run_mode::foreground)},
    {.name = "foreground_checks_the_interval_alike",
     .args = {"-b", "4", "-f"},
     .status = 1,
     .out = expected::interval_too_small},
    {.name = "foreground_alone_is_one_update", .args = {"-f"}, .settings = client_options{}},
};

// ValuesIn copies the rows, and case_name turns each `name` into the end of a test name.
// GoogleTest therefore needs the names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, command_line_scan, testing::ValuesIn(scan_cases), case_name());

// Once scanned, the password is no longer in argv, whichever form gave it;
// the other arguments stand as they were.
TEST(command_line_scan, wipes_the_password_from_argv) {
  // The password once as an argument of its own and once attached to -p, where it shares its
  // string with the option letter.
  for (const auto& args : {std::vector<std::string>{"-u", "jan", "-p", "hunter2"},
                           std::vector<std::string>{"-u", "jan", "-phunter2"}}) {
    argv_buffer argv(args);
    const auto result = scan(argv);
    ASSERT_TRUE(std::holds_alternative<client_options>(result.yield));
    // Wiping argv must not reach the settings, so they need their own copy of the password.
    EXPECT_STREQ(std::get<client_options>(result.yield).pass, "hunter2");

    std::string all;
    // strlen stops at the first zero byte, so an argument counts as the C string that argv now
    // shows. The added space separates the arguments.
    for (const auto& arg : argv.storage) all.append(arg.c_str(), std::strlen(arg.c_str())) += ' ';
    EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
    // Shows that the wipe was limited to the password and did not clear the login as well.
    EXPECT_NE(all.find("jan"), std::string::npos) << all;
  }
}

// -P FILE: the password is the first line of FILE, without its line end.
// In the rows, FILE stands for the file's path, in the arguments and in the
// texts alike, and `content` is what the file holds, if it is made at all.
struct password_file_case {
  const char* name;
  // Absent means that no file is made, while "" makes an empty one; the two rows end in different
  // messages.
  std::optional<std::string> content = {};
  std::vector<std::string> args = {};
  // As in scan_case, a row gives either this or `status`; the test fails through expect_scan
  // otherwise.
  std::optional<std::string> password = {};  // what the settings hold, or
  std::optional<int> status = {};            // the status the scan ends with
  std::string out = {};
  std::string err = {};
};

// Replaces every FILE by the path and steps over what it inserted, so a path that happens to
// contain FILE is not searched again. A text without FILE comes back unchanged.
std::string with_path(std::string text, const std::string& path) {
  for (auto at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at)) {
    text.replace(at, 4, path);
    at += path.size();
  }
  return text;
}

class password_file : public testing::TestWithParam<password_file_case> {};

TEST_P(password_file, gives_the_first_line_or_a_clear_refusal) {
  const password_file_case& c = GetParam();
  // mkdtemp fills in the X's in place, so this has to be an array and not a pointer to a literal.
  // Each run gets a directory of its own.
  char directory[] = "/tmp/ddns-test-password-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/password";
  if (c.content) {
    // Binary mode and an explicit size write the bytes as the row gives them, line ends included.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.content->data(), 1, c.content->size(), file);
    std::fclose(file);
  }
  std::vector<std::string> args;
  for (const auto& arg : c.args) args.push_back(with_path(arg, path));
  argv_buffer argv(args);
  const auto result = scan(argv);
  // The file is removed before its directory, which must be empty for rmdir. If the row made no
  // file, the call fails and nothing depends on it.
  std::remove(path.c_str());
  rmdir(directory);

  std::optional<client_options> settings;
  // Stays empty for a row with a status, so that the scan_case below again has just one of the
  // two.
  if (c.password) settings = with(&client_options::pass, *c.password);
  // The rows that expect a password also pass "-u jan", so the login is part of the expected
  // settings.
  if (settings) std::strcpy(settings->login, "jan");
  // The path is random, so it is put into the expected texts only now, after the scan.
  expect_scan(result, {.name = c.name,
                       .args = args,
                       .settings = settings,
                       .status = c.status,
                       .out = with_path(c.out, path),
                       .err = with_path(c.err, path)});
}

// The arguments that most rows share. It is copied into the table below and so has to be
// initialised before it.
const std::vector<std::string> from_file = {"-u", "jan", "-P", "FILE"};

// The literal is broken after \xb3 because the "a" that follows is a hex digit and would be read
// as part of the escape.
const std::string no_password =
    "brak has\xb3"
    "a w pliku FILE\n";

// Lengths are counted without the line end: 31 bytes and a line feed are accepted, 32 are refused
// with 'P' in the message. The lines of 100 and 500 bytes must be refused too, not shortened to
// something that fits. An empty first line is refused even though "tajne" follows on the second.
// When -p and -P both appear, the last one decides the password and the letter in a refusal.
const password_file_case password_file_cases[] = {
    {.name = "the_first_line_is_the_password_as_it_stands",
     .content = "a b$c #d\"e\nsecond line\n",
     .args = from_file,
     .password = "a b$c #d\"e"},
    {.name = "a_line_without_a_line_feed_counts_whole",
     .content = "tajne",
     .args = from_file,
     .password = "tajne"},
    {.name = "a_windows_line_end_is_dropped",
     .content = "tajne\r\n",
     .args = from_file,
     .password = "tajne"},
    {.name = "a_carriage_return_inside_the_line_stays",
     .content = "taj\rne\n",
     .args = from_file,
     .password = "taj\rne"},
    {.name = "a_one_byte_password_is_accepted",
     .content = "x\n",
     .args = from_file,
     .password = "x"},
    {.name = "a_password_at_its_capacity_is_accepted",
     .content = std::string(31, 'x') + "\n",
     .args = from_file,
     .password = std::string(31, 'x')},
    {.name = "a_password_over_its_capacity_is_refused_as_from_P",
     .content = std::string(32, 'x') + "\n",
     .args = from_file,
     .status = 1,
     .out = expected::too_long('P', 31)},
    {.name = "a_line_longer_than_the_buffer_is_refused_not_cut",
     .content = std::string(500, 'x'),
     .args = from_file,
     .status = 1,
     .out = expected::too_long('P', 31)},
    {.name = "a_line_feed_just_past_the_buffer_still_refuses",
     .content = std::string(100, 'x') + "\n",
     .args = from_file,
     .status = 1,
     .out = expected::too_long('P', 31)},
    {.name = "an_empty_file_is_refused",
     .content = "",
     .args = from_file,
     .status = 1,
     .out = no_password},
    {.name = "an_empty_first_line_is_refused",
     .content = "\ntajne\n",
     .args = from_file,
     .status = 1,
     .out = no_password},
    {.name = "a_missing_file_is_reported_as_the_system_says",
     .args = from_file,
     .status = 1,
     .err = "client: can't read password file FILE: No such file or directory\n"},
    {.name = "a_directory_is_reported_as_the_system_says",
     .args = {"-u", "jan", "-P", "/"},
     .status = 1,
     .err = "client: can't read password file /: Is a directory\n"},
    {.name = "a_later_p_wins",
     .content = "tajne\n",
     .args = {"-u", "jan", "-P", "FILE", "-p", "inne"},
     .password = "inne"},
    {.name = "a_later_P_wins",
     .content = "tajne\n",
     .args = {"-u", "jan", "-p", "inne", "-P", "FILE"},
     .password = "tajne"},
    {.name = "a_too_long_p_after_P_is_named_p",
     .content = "tajne\n",
     .args = {"-u", "jan", "-P", "FILE", "-p", x32},
     .status = 1,
     .out = expected::too_long('p', 31)},
};

INSTANTIATE_TEST_SUITE_P(cases, password_file, testing::ValuesIn(password_file_cases), case_name());

}  // namespace
