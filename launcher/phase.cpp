/*
 * Gives each phase the word the log prints.
 */
#include "launcher/phase.h"

const char* phaseName(Phase phase) {
    switch (phase) {
    case Phase::Checking: return "Checking";
    case Phase::NothingNew: return "NothingNew";
    case Phase::NewUpdateAvailable: return "NewUpdateAvailable";
    case Phase::HttpError: return "HttpError";
    case Phase::Error: return "Error";
    case Phase::Updating: return "Updating";
    case Phase::Fail: return "Fail";
    case Phase::Success: return "Success";
    }
    // Reached only by a value outside the enumerators; without a default case, a compiler can warn
    // when one is left out.
    return "?";
}
