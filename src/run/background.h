#pragma once

#include "settings/client_options.h"

// Splits the process so that the command returns at once and the sending
// goes on in a child. Returns in the child only, which is to go on to
// run_updates. The parent prints its notice under -v and ends with status 0;
// when no child can be made, the process ends with status_fork_failed. The
// child keeps the command's standard streams, working directory and session.
void start_background(const client_options& options);
