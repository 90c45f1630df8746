// Starting the game on POSIX: posix_spawn, never a shell.
#include "platform/process.h"

#include <cstring>
#include <spawn.h>

extern "C" char** environ;

namespace platform {

Result startProgram(const std::string& file, const std::string& workingDirectory) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // The game must not inherit the launcher's sockets and window-system connection.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own session, so that it outlives the launcher and its terminal's signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::string program = file;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    int error = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? success() : failure(std::strerror(error));
}

}  // namespace platform
