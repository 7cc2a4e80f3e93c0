#include "cli/background.h"

#include <unistd.h>

#include <cstdio>

std::optional<exit_status> start_background(const client_options& options) {
  // Whatever was printed so far is the command's: write it now, or the child
  // would write its copy of the buffer a second time.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("Fork failure \n");
    return exit_status{status_split_failed};
  }
  if (child > 0) {
    if (options.verbose) {
      std::printf(
          "Klient dzia\xb3"
          "a w tle, update co %d minut\n",
          options.interval_minutes);
    }
    return exit_status{status_success};
  }
  return std::nullopt;
}
