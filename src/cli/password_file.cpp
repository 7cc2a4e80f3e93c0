#include "cli/password_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char no_password_format[] =
    "brak has\xb3"
    "a w pliku %s\n";

}  // namespace

bool read_password_file(const char* path, char (&pass)[option_text_size], std::FILE* out) {
  // As much as `pass` takes and one byte more, so that a line too long for
  // it stays too long; store_text reads no further than `pass` takes.
  char line[option_text_size] = {};
  std::size_t length = 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  bool failed = fd < 0;
  while (!failed && length < sizeof line && std::memchr(line, '\n', length) == nullptr) {
    const ssize_t n = read(fd, line + length, sizeof line - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  if (failed) {
    std::fprintf(stderr, "client: can't read password file %s: %s\n", path, std::strerror(errno));
  }
  if (fd >= 0) close(fd);
  if (failed) return false;

  if (auto* end = static_cast<char*>(std::memchr(line, '\n', length))) {
    if (end > line && end[-1] == '\r') --end;
    *end = '\0';
  }
  store_text(pass, line);
  explicit_bzero(line, sizeof line);
  if (pass[0] == '\0') {
    std::fprintf(out, no_password_format, path);
    return false;
  }
  return true;
}
