// The update download: the worker that fetches, saves and unpacks the package and records
// the new version. Entry of the launcher's update thread.
#pragma once

void runUpdateDownload();
