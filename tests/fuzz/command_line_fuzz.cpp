// Feeds arbitrary command lines through the scan and the encoder, all but
// -P. Every input must end in one of two ways: settings whose datagram is
// well formed and carries exactly the values given, or status 1 with one of the
// documented texts. Any other outcome aborts the run.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "build_settings.h"
#include "cli/command_line.h"
#include "expected_texts.h"
#include "update/update_msg.h"

namespace {

constexpr std::size_t max_arguments = 64;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "command_line_fuzz: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The texts that may end a run: the usage, the banner, or, after an optional
// help line, the interval complaint or the length complaints in option order.
void check_exit_text(const std::string& out, int argc) {
  if (argc == 1) {
    check(out == expected::usage, "usage text differs");
    return;
  }
  if (out == expected::banner(service_web_address, program_version)) return;
  std::string rest = starts_with(out, expected::help) ? out.substr(expected::help.size()) : out;
  if (rest == expected::interval_too_small) return;
  const struct {
    char option;
    std::size_t capacity;
  } fields[] = {
      {'u', login_capacity}, {'p', pass_capacity}, {'d', domena_capacity}, {'a', ip_capacity}};
  bool any = false;
  for (const auto& field : fields) {
    const std::string line = expected::too_long(field.option, field.capacity);
    if (starts_with(rest, line)) {
      rest.erase(0, line.size());
      any = true;
    }
  }
  check(any && rest.empty(), "unexpected text before exit");
}

// A value set by -X is a whole argument, or what follows X in an argument of
// flags that starts with a dash.
bool given_as(const std::vector<std::string>& args, char option, const std::string& value) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == value) return true;
    if (arg.size() > value.size() + 1 && arg[0] == '-' &&
        arg.compare(arg.size() - value.size(), value.size(), value) == 0 &&
        arg[arg.size() - value.size() - 1] == option) {
      return true;
    }
  }
  return false;
}

void check_field(const char* field, std::size_t size, const char* setting, char option,
                 const char* default_value, const std::vector<std::string>& args) {
  check(std::memchr(field, '\0', size) != nullptr, "text field not terminated");
  check(std::strlen(setting) < size, "accepted value does not fit its field");
  check(std::strcmp(field, setting) == 0, "field differs from its setting");
  for (std::size_t i = std::strlen(field); i < size; ++i) {
    check(field[i] == '\0', "bytes after a text are not zero");
  }
  if (std::strcmp(setting, default_value) != 0) {
    check(given_as(args, option, setting), "value is no argument's");
  }
}

void check_settings(const client_options& options, const std::string& out,
                    const std::vector<std::string>& args) {
  check(out.empty() || out == expected::help, "unexpected text before the run");
  check(options.mode == run_mode::once || options.interval_minutes >= min_interval_minutes,
        "interval below the minimum accepted");

  update_msg msg;
  std::memset(&msg, 0xA5, sizeof msg);
  encode_update_msg(options, msg);
  static_assert(sizeof msg == 152);
  check(load_le32(msg.ver_msg) == 2 && load_le32(msg.id_msg) == 1, "integers out of place");
  check_field(msg.login, sizeof msg.login, options.login, 'u', "", args);
  check_field(msg.pass, sizeof msg.pass, options.pass, 'p', "", args);
  check_field(msg.ip, sizeof msg.ip, options.ip, 'a', "0.0.0.0", args);
  check_field(msg.domena, sizeof msg.domena, options.domena, 'd', "", args);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  opterr = 0;  // getopt's own complaints would only flood the fuzzer's output
  return 0;
}

// The input's bytes, split at NUL bytes, are the arguments after the
// program's name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"ddns-client", ""};
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\0') {
      args.back() += static_cast<char>(data[i]);
    } else if (args.size() <= max_arguments) {
      args.emplace_back();
    } else {
      break;
    }
  }
  if (size == 0) args.pop_back();
  // -P reads the file that it names. The fuzzer must not open the machine's
  // files (a FIFO or a terminal would even hold the run), so an input that
  // may give -P is left out; the unit tests cover -P.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].size() > 1 && args[i][0] == '-' && args[i].find('P') != std::string::npos) return 0;
  }

  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  const int argc = static_cast<int>(args.size());
  const auto result = parse_command_line(argc, argv.data(), out);
  std::fclose(out);
  const std::string text(buffer, length);
  std::free(buffer);

  if (const auto* done = std::get_if<exit_status>(&result)) {
    check(done->value == 1, "exit status other than 1");
    check_exit_text(text, argc);
  } else {
    check_settings(*std::get_if<client_options>(&result), text, args);
  }
  return 0;
}
