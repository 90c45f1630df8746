/*
 * Fills the record's build-time fields and hands each caller a reference to the same object, not a
 * copy.
 */
#include "launcher/launcher_state.h"

#include "build_settings.h"

LauncherState::LauncherState()
    : repairReadRate(KELVARIN_REPAIR_READ_RATE),
      gameExeName(KELVARIN_GAME_EXE),
      packageType(KELVARIN_PACKAGE_TYPE),
      offlinePlay(KELVARIN_OFFLINE_PLAY) {}

namespace {
LauncherState theLauncherState;
}

LauncherState& launcherState() {
    return theLauncherState;
}
