// Starting another program: the game.
#pragma once

#include "platform/result.h"

#include <string>

namespace platform {

// Starts the program at file with workingDirectory as its working directory, with no
// arguments, never through a command shell. The program is detached and outlives the
// launcher. Fails when the system reports that it did not start.
Result startProgram(const std::string& file, const std::string& workingDirectory);

}  // namespace platform
