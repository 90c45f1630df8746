#include "launcher/launcher_state.h"

#include "build_settings.h"
#include "update/release_record.h"

LauncherState::LauncherState()
    : gameExeName(KELVARIN_GAME_EXE),
      packageType(KELVARIN_PACKAGE_TYPE),
      releaseKeys(decodePublicKeys(KELVARIN_UPDATE_PUBLIC_KEYS)) {}

namespace {
LauncherState theLauncherState;
}

LauncherState& launcherState() {
    return theLauncherState;
}
