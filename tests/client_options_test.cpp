/*
 * Runs parse_command_line over tables of argument lists and compares what it yields, settings or
 * an exit status, together with the exact bytes it writes. Every run builds an argv_buffer with
 * writable arguments and hands it to scan, which collects the scan's own output and the stderr
 * stream in memory; the test bodies then compare the texts and the result with the row. A second
 * table feeds the -P option from a temporary file made for each row. The stderr stream is
 * process-wide and is swapped during a scan, so two scans must not overlap in one process.
 */
#include "cli/client_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "build_settings.h"
#include "expected_texts.h"
#include "named_case.h"

namespace {

std::string banner_text() { return expected::banner(service_web_address, program_version); }

// The settings a scan is expected to yield.
struct settings {
  // A text left empty in a row expects the scan to leave that setting empty too.
  std::string login;
  std::string pass;
  std::string domena;
  // Expected whenever a row gives no -a, so the default address is checked by rows that never
  // mention it.
  std::string ip = "0.0.0.0";
  bool verbose = false;
  bool background = false;
  bool foreground = false;
  // Compared only when `background` is set; other rows claim nothing about it.
  std::int32_t interval_minutes = 0;
};

// Takes the minutes after parsing, not the text given: the row with "-b 10" expects
// with_interval(16). Background is set as well, because -b alone turns it on.
settings with_interval(std::int32_t minutes) {
  settings s;
  s.background = true;
  s.interval_minutes = minutes;
  return s;
}

// Rows are filled by position: the first string goes to the named_case base, the rest to the
// members in this order. Swapping `out` and `err` would still compile and silently change what the
// rows expect.
struct scan_case : named_case {
  std::vector<std::string> args;         // after the program's name
  // The alternative held decides which checks run: a plain 1 in a row becomes the int, a settings
  // value the other.
  std::variant<settings, int> expected;  // the settings, or the exit status
  std::string out;
  std::string err;
};

// What the scan writes: its own texts, and getopt's diagnostics.
struct scan_output {
  std::string out;
  std::string err;
};

// A stream that writes into memory.
class memory_stream {
 public:
  // open_memstream keeps the addresses of buffer_ and size_ and writes to them later, so the
  // object must stay where it was built.
  memory_stream() : file_(open_memstream(&buffer_, &size_)) {}
  // The stream is closed before the buffer is freed, since closing may still write to it. The
  // buffer belongs to the caller of open_memstream, so fclose does not release it.
  ~memory_stream() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  // A copy would free the same buffer twice, and its stream would go on updating the members of
  // the first object.
  memory_stream(const memory_stream&) = delete;
  memory_stream& operator=(const memory_stream&) = delete;

  std::FILE* file() const { return file_; }
  // buffer_ and size_ are current only after a flush. Giving the size keeps any zero bytes in the
  // text.
  std::string text() {
    std::fflush(file_);
    return {buffer_, size_};
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  // Declared last, so that the initialisers of buffer_ and size_ have run before open_memstream
  // gets their addresses.
  std::FILE* file_;
};

// getopt permutes argv and the scan wipes the password in it, so every run
// gets writable copies of its arguments.
struct argv_buffer {
  explicit argv_buffer(const std::vector<std::string>& args) {
    // getopt starts its diagnostics with argv[0], which is why the expected error texts begin with
    // "ddns-client: ".
    storage.push_back("ddns-client");
    storage.insert(storage.end(), args.begin(), args.end());
    // Pointers are taken only once `storage` is complete: a later push_back could move the strings
    // and leave them dangling.
    for (auto& arg : storage) pointers.push_back(arg.data());
    // argv ends with a null pointer, as main's does; argc() counts `storage` and so leaves it out.
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage.size()); }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// getopt complains through the stderr stream. Swapping the stream, and not
// the descriptor, leaves a sanitizer's report on the real standard error.
std::variant<client_options, exit_status> scan(argv_buffer& argv, scan_output& output) {
  memory_stream out;
  memory_stream err;
  std::FILE* const saved_stderr = stderr;
  stderr = err.file();
  // The caller's argv is used, not a copy, so a test can look at it after the scan. Many scans
  // share one process, so the rows hold only if each scan starts getopt's global state afresh.
  auto result = parse_command_line(argv.argc(), argv.pointers.data(), out.file());
  // Put back before `err` is destroyed; otherwise stderr would name a closed stream, and later
  // messages would go astray.
  stderr = saved_stderr;
  output.out = out.text();
  output.err = err.text();
  return result;
}

class command_line_scan : public testing::TestWithParam<scan_case> {};

TEST_P(command_line_scan, yields_settings_or_status_and_exact_texts) {
  const scan_case& c = GetParam();
  argv_buffer argv(c.args);
  scan_output output;
  const auto result = scan(argv, output);

  // The texts are compared first and without stopping, so a wrong result still comes with the
  // output that may explain it.
  EXPECT_EQ(output.out, c.out);
  EXPECT_EQ(output.err, c.err);
  if (const int* status = std::get_if<int>(&c.expected)) {
    const auto* done = std::get_if<exit_status>(&result);
    // ASSERT leaves the test here, so the null pointer is not dereferenced below.
    ASSERT_NE(done, nullptr) << "the scan yielded settings";
    EXPECT_EQ(done->value, *status);
    return;
  }
  const settings& want = std::get<settings>(c.expected);
  const auto* got = std::get_if<client_options>(&result);
  ASSERT_NE(got, nullptr) << "the scan yielded an exit status";
  EXPECT_EQ(got->login, want.login);
  EXPECT_EQ(got->pass, want.pass);
  EXPECT_EQ(got->domena, want.domena);
  EXPECT_EQ(got->ip, want.ip);
  EXPECT_EQ(got->verbose, want.verbose);
  EXPECT_EQ(got->background, want.background);
  EXPECT_EQ(got->foreground, want.foreground);
  if (want.background) {
    EXPECT_EQ(got->interval_minutes, want.interval_minutes);
  }
}

// Shared by the rows with separate and with attached values, which must give the same result.
settings full_settings() {
  settings s;
  s.login = "jan";
  s.pass = "tajne";
  s.domena = "dom.example";
  s.ip = "192.0.2.7";
  s.verbose = true;
  return s;
}

settings login_only(std::string login) {
  settings s;
  s.login = std::move(login);
  return s;
}

settings pass_only(std::string pass) {
  settings s;
  s.pass = std::move(pass);
  return s;
}

// Background stays set beside foreground: here -f is an addition to -b, not a replacement.
settings in_foreground(std::int32_t minutes) {
  settings s = with_interval(minutes);
  s.foreground = true;
  return s;
}

// The bytes are not valid UTF-8 and the address is no address; both must come back unchanged.
settings unchecked_texts() {
  settings s;
  s.domena = "\xb1\xea \xb3";
  s.ip = "not an address";
  return s;
}

// One string at the limit of 31 bytes and one just over it. They stand above the table because
// objects in a file are initialised in order, and the table copies them.
const std::string x31(31, 'x');
const std::string x32(32, 'x');

// Each row reads name, arguments, expected result, output, diagnostics. In the row for -V, the
// interval 1 is too small and -q is unknown, yet only the banner is expected: the scan ends before
// either is reported. " 0x1Eminutes" gives 30, since reading stops at the m, the first character
// that is no hex digit.
const scan_case scan_cases[] = {
    {"no_arguments_print_usage", {}, 1, expected::usage, ""},
    {"a_lone_word_runs_with_defaults", {"update"}, settings{}, "", ""},
    {"help_is_noted_and_the_run_goes_on", {"-h"}, settings{}, expected::help, ""},
    {"help_is_printed_once", {"-h", "-h"}, settings{}, expected::help, ""},
    {"every_setting",
     {"-u", "jan", "-p", "tajne", "-d", "dom.example", "-a", "192.0.2.7", "-v"},
     full_settings(),
     "",
     ""},
    {"attached_values",
     {"-ujan", "-ptajne", "-ddom.example", "-a192.0.2.7", "-v"},
     full_settings(),
     "",
     ""},
    {"words_between_options",
     {"x", "-u", "jan", "y", "-p", "tajne"},
     [] {
       settings s = login_only("jan");
       s.pass = "tajne";
       return s;
     }(),
     "",
     ""},
    {"last_occurrence_wins_even_when_shorter",
     {"-u", "longer-name", "-u", "ab"},
     login_only("ab"),
     "",
     ""},
    {"texts_are_not_checked",
     {"-d", "\xb1\xea \xb3", "-a", "not an address"},
     unchecked_texts(),
     "",
     ""},
    {"version_ends_the_scan", {"-u", "x", "-b", "1", "-V", "-v", "-q"}, 1, banner_text(), ""},
    {"unknown_option",
     {"-q", "-u", "jan"},
     login_only("jan"),
     expected::help,
     "ddns-client: invalid option -- 'q'\n"},
    {"missing_argument",
     {"-u"},
     settings{},
     expected::help,
     "ddns-client: option requires an argument -- 'u'\n"},

    // -b is read in base 16, as strtol reads it, clamped to 32 bits.
    {"interval_5", {"-b", "5"}, with_interval(5), "", ""},
    {"interval_10_is_sixteen", {"-b", "10"}, with_interval(16), "", ""},
    {"interval_a", {"-b", "a"}, with_interval(10), "", ""},
    {"interval_prefix_and_trailing_text", {"-b", " 0x1Eminutes"}, with_interval(30), "", ""},
    {"interval_clamped_high", {"-b", "ffffffffff"}, with_interval(INT32_MAX), "", ""},
    {"interval_4", {"-b", "4"}, 1, expected::interval_too_small, ""},
    {"interval_0", {"-b", "0"}, 1, expected::interval_too_small, ""},
    {"interval_negative", {"-b", "-10"}, 1, expected::interval_too_small, ""},
    {"interval_clamped_low", {"-b", "-ffffffffff"}, 1, expected::interval_too_small, ""},
    // Cut to its low 32 bits instead of clamped, this would be 16.
    {"interval_clamped_low_before_it_wraps",
     {"-b", "-fffffffff0"},
     1,
     expected::interval_too_small,
     ""},
    {"interval_without_digits", {"-b", "zz"}, 1, expected::interval_too_small, ""},
    {"help_comes_before_the_interval_check",
     {"-h", "-b", "4"},
     1,
     expected::help + expected::interval_too_small,
     ""},

    // A value that does not fit its datagram field is refused, never echoed.
    {"login_at_capacity", {"-u", x31}, login_only(x31), "", ""},
    {"pass_at_capacity", {"-p", x31}, pass_only(x31), "", ""},
    {"login_too_long", {"-u", x32}, 1, expected::too_long('u', 31), ""},
    {"login_over_99_bytes", {"-u", std::string(150, 'x')}, 1, expected::too_long('u', 31), ""},
    {"pass_too_long", {"-p", x32}, 1, expected::too_long('p', 31), ""},
    {"domena_too_long", {"-d", std::string(64, 'd')}, 1, expected::too_long('d', 63), ""},
    {"ip_too_long", {"-a", "255.255.255.2550"}, 1, expected::too_long('a', 15), ""},
    {"all_too_long_in_option_order",
     {"-a", std::string(16, '1'), "-d", std::string(64, 'd'), "-p", x32, "-u", x32},
     1,
     expected::too_long('u', 31) + expected::too_long('p', 31) + expected::too_long('d', 63) +
         expected::too_long('a', 15),
     ""},
    {"interval_check_comes_first", {"-u", x32, "-b", "1"}, 1, expected::interval_too_small, ""},
    {"foreground_with_interval", {"-f", "-b", "5"}, in_foreground(5), "", ""},
    {"foreground_checks_the_interval_alike",
     {"-b", "4", "-f"},
     1,
     expected::interval_too_small,
     ""},
    {"foreground_alone_is_one_update",
     {"-f"},
     [] {
       settings s;
       s.foreground = true;
       return s;
     }(),
     "",
     ""},
};

// case_name supplies the last part of each test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, command_line_scan, testing::ValuesIn(scan_cases), case_name());

TEST(command_line_scan, accepts_a_domain_of_exactly_63_bytes) {
  argv_buffer argv({"-d", std::string(63, 'd'), "-a", "255.255.255.255"});
  scan_output output;
  const auto result = scan(argv, output);
  const auto* got = std::get_if<client_options>(&result);
  ASSERT_NE(got, nullptr) << output.out;
  EXPECT_EQ(std::string(got->domena), std::string(63, 'd'));
  EXPECT_EQ(std::string(got->ip), "255.255.255.255");
}

// Once scanned, the password is no longer in argv, whichever form gave it;
// the other arguments stand as they were.
TEST(command_line_scan, wipes_the_password_from_argv) {
  for (const auto& args : {std::vector<std::string>{"-u", "jan", "-p", "hunter2"},
                           std::vector<std::string>{"-u", "jan", "-phunter2"}}) {
    argv_buffer argv(args);
    scan_output output;
    const auto result = scan(argv, output);
    ASSERT_TRUE(std::holds_alternative<client_options>(result));
    // The settings must still hold the password, so it has to be copied out before argv is wiped.
    EXPECT_STREQ(std::get<client_options>(result).pass, "hunter2");

    std::string all;
    // Each argument is read up to its first zero byte, as a C string; the space keeps neighbours
    // from joining into a false match.
    for (const auto& arg : argv.storage) all.append(arg.c_str(), std::strlen(arg.c_str())) += ' ';
    EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
    EXPECT_NE(all.find("jan"), std::string::npos) << all;
  }
}

// -P FILE: the password is the file's first line, without its line end.
struct password_file_case : named_case {
  std::string content;                      // what the file holds
  std::vector<std::string> args;            // FILE stands for the file's path
  std::variant<std::string, int> expected;  // the password, or the exit status
  std::string out;                          // FILE stands for the path
  std::string err;
};

std::string with_path(std::string text, const std::string& path) {
  for (auto at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at)) {
    // The search goes on behind the inserted path. A random directory name that itself contained
    // "FILE" would otherwise be replaced again without end.
    text.replace(at, 4, path);
    at += path.size();
  }
  return text;
}

class password_file : public testing::TestWithParam<password_file_case> {};

TEST_P(password_file, gives_the_first_line_or_a_clear_refusal) {
  const password_file_case& c = GetParam();
  // A writable array, because mkdtemp replaces the X's in place.
  char directory[] = "/tmp/ddns-test-password-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/password";
  if (c.content != "<none>") {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.content.data(), 1, c.content.size(), file);
    std::fclose(file);
  }
  std::vector<std::string> args;
  // Only an argument that is exactly FILE is replaced, so "/" in the directory row passes through.
  for (const auto& arg : c.args) args.push_back(arg == "FILE" ? path : arg);
  argv_buffer argv(args);
  scan_output output;
  const auto result = scan(argv, output);
  // Cleaned up before the checks, as a failed ASSERT would return early. The file goes first,
  // since rmdir needs an empty directory; where none was made, remove just fails.
  std::remove(path.c_str());
  rmdir(directory);

  EXPECT_EQ(output.out, with_path(c.out, path));
  EXPECT_EQ(output.err, with_path(c.err, path));
  if (const int* status = std::get_if<int>(&c.expected)) {
    const auto* done = std::get_if<exit_status>(&result);
    ASSERT_NE(done, nullptr) << "the scan yielded settings";
    EXPECT_EQ(done->value, *status);
    return;
  }
  const auto* got = std::get_if<client_options>(&result);
  ASSERT_NE(got, nullptr) << "the scan yielded an exit status";
  EXPECT_EQ(std::string(got->pass), std::get<std::string>(c.expected));
  EXPECT_EQ(std::string(got->login), "jan");
}

// Split in two because a hex escape takes every hex digit that follows: unsplit, the "a" would
// become part of \xb3.
const std::string no_password =
    "brak has\xb3"
    "a w pliku FILE\n";

// The limit is 31 bytes without the line end: 31 and a line feed pass, 32 are refused. Of -p and
// -P the later one counts, and a refusal names the option that gave the value, 'P' or 'p'.
const password_file_case password_file_cases[] = {
    {"first_line",
     "a b$c #d\"e\nsecond line\n",
     {"-u", "jan", "-P", "FILE"},
     "a b$c #d\"e",
     "",
     ""},
    {"no_line_feed", "tajne", {"-u", "jan", "-P", "FILE"}, "tajne", "", ""},
    {"carriage_return_and_line_feed", "tajne\r\n", {"-u", "jan", "-P", "FILE"}, "tajne", "", ""},
    {"carriage_return_inside_stays", "taj\rne\n", {"-u", "jan", "-P", "FILE"}, "taj\rne", "", ""},
    {"exactly_31_bytes",
     std::string(31, 'x') + "\n",
     {"-u", "jan", "-P", "FILE"},
     std::string(31, 'x'),
     "",
     ""},
    {"too_long",
     std::string(32, 'x') + "\n",
     {"-u", "jan", "-P", "FILE"},
     1,
     expected::too_long('P', 31),
     ""},
    {"far_too_long",
     std::string(500, 'x'),
     {"-u", "jan", "-P", "FILE"},
     1,
     expected::too_long('P', 31),
     ""},
    {"empty", "", {"-u", "jan", "-P", "FILE"}, 1, no_password, ""},
    {"empty_first_line", "\ntajne\n", {"-u", "jan", "-P", "FILE"}, 1, no_password, ""},
    {"missing",
     "<none>",
     {"-u", "jan", "-P", "FILE"},
     1,
     "",
     "client: can't read password file FILE: No such file or directory\n"},
    {"a_directory",
     "<none>",
     {"-u", "jan", "-P", "/"},
     1,
     "",
     "client: can't read password file /: Is a directory\n"},
    {"then_p_counts", "tajne\n", {"-u", "jan", "-P", "FILE", "-p", "inne"}, "inne", "", ""},
    {"after_p_counts", "tajne\n", {"-u", "jan", "-p", "inne", "-P", "FILE"}, "tajne", "", ""},
    {"too_long_p_after_it_is_named_p",
     "tajne\n",
     {"-u", "jan", "-P", "FILE", "-p", x32},
     1,
     expected::too_long('p', 31),
     ""},
};

INSTANTIATE_TEST_SUITE_P(cases, password_file, testing::ValuesIn(password_file_cases), case_name());

}  // namespace
