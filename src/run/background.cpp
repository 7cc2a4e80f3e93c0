#include "run/background.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "exit_status.h"

void start_background(const client_options& options) {
  // Whatever was printed so far is the command's: write it now, or the child
  // would write its copy of the buffer a second time.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) return;
  if (child < 0) {
    // The space and the line feed before perror's own ": " are part of the
    // message as users and their scripts have always seen it.
    std::perror("Fork failure \n");
    std::exit(status_fork_failed);
  }
  if (options.verbose) {
    std::printf(
        "Klient dzia\xb3"
        "a w tle, update co %d minut\n",
        options.interval_minutes);
  }
  std::exit(status_success);
}
