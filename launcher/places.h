// The places the update layer is handed, as this user's system names them.
#pragma once

#include "update/update_places.h"

// The data folder (made, with log lines, when missing) and the download folder (made by the
// download that needs it). Built where a job starts, so that each job sees the folders as they
// stand then.
UpdatePlaces launcherPlaces();
