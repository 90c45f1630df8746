// The version check: compares the installed version string with the update server's and
// leaves the outcome in LauncherState.
#pragma once

void retryHttp();
