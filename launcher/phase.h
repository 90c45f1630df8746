// The launcher's phase: which screen a frame draws. The phase alone decides it; the session's
// other fields only fill the screen in (its message, its texts, which buttons it offers).
#pragma once

enum class Phase {
    Checking,            // the start-up version check runs; nothing decided yet
    NothingNew,
    NewUpdateAvailable,  // an update offered, or damaged installed files (the repair)
    HttpError,
    Error,
    Updating,            // the update worker runs
    Fail,
    Success,
};

// The phase's name for the log: "Checking", "NothingNew", ...
const char* phaseName(Phase phase);
