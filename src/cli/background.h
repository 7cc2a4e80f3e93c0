#pragma once

#include <optional>

#include "cli/client_options.h"

// Splits the process so that the command returns at once and the sending
// goes on in a child. Yields nothing in the child, which is to go on to the
// update sender; in the parent, and when no child can be made, yields the
// status that the process is to end with. The child keeps the command's
// standard streams, working directory and session.
std::optional<exit_status> start_background(const client_options& options);
