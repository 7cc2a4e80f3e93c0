#include "cli/client_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "build_settings.h"
#include "update/update_msg.h"

// The texts are ISO-8859-2 bytes. A hex escape swallows every hex digit that
// follows it, so a literal is split after an escape that precedes one.
namespace {

constexpr char usage_first_line[] =
    "Program przetwarza argumenty: \n\t-u login\n\t-p pass\n\t-d domena";
constexpr char usage_second_line[] =
    "\t-V wy\xb6wietla aktualn\xb1 wersje programu\n"
    "\t-b N  uruchamia si\xea w tle, i aktualizuje dns co N minut (min 5)";
constexpr char help_text[] = "brak argument\xf3w\n";
constexpr char interval_too_small_text[] =
    "za ma\xb3"
    "a warto\xb6\xe6 parametru update\n";
constexpr char value_too_long_format[] =
    "za d\xb3uga warto\xb6\xe6 parametru -%c (maks. %zu znak\xf3w)\n";
constexpr char no_password_in_file_format[] =
    "brak has\xb3"
    "a w pliku %s\n";

// strtol saturates at the range of long; the setting is 32 bits wide.
std::int32_t parse_interval(const char* text) {
  const long value = std::strtol(text, nullptr, 16);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// The first line feed among the first `length` bytes of `text`, or nothing.
// A loop of its own: each C library function costs every run an import.
char* find_line_feed(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') return text + i;
  }
  return nullptr;
}

// Reads the password from the first line of the file at `path` into `pass`.
// The line ends at a line feed, or at a carriage return and a line feed, as
// in a file written on Windows: neither belongs to the password. A line
// longer than `pass` holds is kept as far as it goes, and refused later as
// too long. Says why, and yields false, when the file cannot be read or its
// first line is empty.
bool read_password_file(const char* path, char (&pass)[option_text_size], std::FILE* out) {
  char line[option_text_size + 1] = {};
  std::size_t length = 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  bool read_failed = fd < 0;
  while (!read_failed && length < option_text_size) {
    const ssize_t n = read(fd, line + length, option_text_size - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_failed = true;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
    if (find_line_feed(line, length) != nullptr) break;
  }
  // Reported as perror reports a failed system call, with the file's name
  // in the text.
  if (read_failed) {
    const int error = errno;
    std::fprintf(stderr, "client: can't read password file %s: ", path);
    errno = error;
    std::perror("");
  }
  if (fd >= 0) close(fd);
  if (read_failed) return false;

  if (char* end = find_line_feed(line, length)) {
    if (end > line && end[-1] == '\r') --end;
    *end = '\0';
  }
  store_text(pass, line);
  explicit_bzero(line, sizeof line);
  if (pass[0] == '\0') {
    std::fprintf(out, no_password_in_file_format, path);
    return false;
  }
  return true;
}

// A value that does not fit its datagram field is refused: cut short, it
// would send a wrong password or update another domain. `pass_option` is
// the option that gave the password, -p or -P.
bool report_values_too_long(const client_options& options, char pass_option, std::FILE* out) {
  struct text_setting {
    char option;
    const char* value;
    std::size_t capacity;
  };
  const text_setting settings[] = {
      {'u', options.login, login_capacity},
      {pass_option, options.pass, pass_capacity},
      {'d', options.domena, domena_capacity},
      {'a', options.ip, ip_capacity},
  };
  bool too_long = false;
  for (const auto& setting : settings) {
    if (std::strlen(setting.value) > setting.capacity) {
      std::fprintf(out, value_too_long_format, setting.option, setting.capacity);
      too_long = true;
    }
  }
  return too_long;
}

void print_usage(std::FILE* out) {
  std::fprintf(out, "%s\n%s\n", usage_first_line, usage_second_line);
}

void print_version(std::FILE* out) {
  std::fprintf(out, "Klient dynamicznego dns'u - %s\nWersja %s\n", service_web_address,
               program_version);
}

}  // namespace

std::variant<client_options, exit_status> parse_command_line(int argc, char** argv,
                                                             std::FILE* out) {
  client_options options;
  if (argc == 1) {
    print_usage(out);
    return exit_status{status_failure};
  }

  bool help = false;
  char pass_option = 'p';
  optind = 0;  // Rescan from the start, whatever an earlier scan left.
  int option;
  while ((option = getopt(argc, argv, "u:p:d:a:vhVb:fP:")) != -1) {
    switch (option) {
      case 'u':
        store_text(options.login, optarg);
        break;
      case 'p':
        store_text(options.pass, optarg);
        // Anyone may read a process's arguments (ps, /proc/PID/cmdline), and
        // a background child keeps them for days.
        explicit_bzero(optarg, std::strlen(optarg));
        pass_option = 'p';
        break;
      case 'P':
        if (!read_password_file(optarg, options.pass, out)) return exit_status{status_failure};
        pass_option = 'P';
        break;
      case 'd':
        store_text(options.domena, optarg);
        break;
      case 'a':
        store_text(options.ip, optarg);
        break;
      case 'v':
        options.verbose = true;
        break;
      case 'V':
        print_version(out);
        return exit_status{status_failure};
      case 'b':
        options.background = true;
        options.interval_minutes = parse_interval(optarg);
        break;
      case 'f':
        options.foreground = true;
        break;
      default:  // 'h', and whatever getopt has already complained about
        help = true;
        break;
    }
  }

  if (help) std::fputs(help_text, out);
  if (options.background && options.interval_minutes < min_interval_minutes) {
    std::fputs(interval_too_small_text, out);
    return exit_status{status_failure};
  }
  if (report_values_too_long(options, pass_option, out)) return exit_status{status_failure};
  return options;
}
