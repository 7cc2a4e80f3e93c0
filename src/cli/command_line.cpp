#include "cli/command_line.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "build_settings.h"
#include "cli/password_file.h"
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

// The interval of -b is read in base 16, as the program has always read
// it: "1e" is 30 minutes. strtol saturates at the range of long; the
// setting is 32 bits wide.
std::int32_t parse_interval(const char* text) {
  const long value = std::strtol(text, nullptr, 16);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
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
  bool foreground = false;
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
        options.mode = run_mode::background;
        options.interval_minutes = parse_interval(optarg);
        break;
      case 'f':
        foreground = true;
        break;
      default:  // 'h', and whatever getopt has already complained about
        help = true;
        break;
    }
  }
  // -f means something only with -b.
  if (foreground && options.mode == run_mode::background) options.mode = run_mode::foreground;

  if (help) std::fputs(help_text, out);
  if (options.mode != run_mode::once && options.interval_minutes < min_interval_minutes) {
    std::fputs(interval_too_small_text, out);
    return exit_status{status_failure};
  }
  if (report_values_too_long(options, pass_option, out)) return exit_status{status_failure};
  return options;
}
