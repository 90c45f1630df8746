/*
 * Copies the build settings into a new session and logs each move from one phase to another.
 */
#include "launcher/launcher_session.h"

#include "build_settings.h"
#include "net/trusted_certificates.h"

#include <cstdio>

LauncherSession::LauncherSession()
    : repairReadRate(KELVARIN_REPAIR_READ_RATE),
      gameExeName(KELVARIN_GAME_EXE),
      packageType(KELVARIN_PACKAGE_TYPE),
      channel(KELVARIN_CHANNEL),
      offlinePlay(KELVARIN_OFFLINE_PLAY),
      trustedCertificates(builtInTrustedCertificates()) {}

void LauncherSession::enterPhase(Phase next) {
    // Entering the phase already held is no change, so nothing is logged.
    if (next == m_phase) return;
    std::fprintf(stderr, "Launcher phase: %s -> %s\n", phaseName(m_phase), phaseName(next));
    m_phase = next;
}
