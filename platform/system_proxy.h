// The user's own proxy settings, where the system keeps them.
#pragma once

#include <string>

namespace platform {

// The proxy the user's settings name for url: "" when they name none (or there are none to
// read, as on POSIX, where the environment is the user's setting), "DIRECT" when they send the
// URL direct, else a proxy as "host:port" or a URL. On Windows: WinHTTP's view of the user's
// settings, a fixed proxy with its bypass list, or an auto-configuration script (or automatic
// detection) evaluated for url; a script that names nothing usable gives "DIRECT", and one that
// cannot be had gives the fixed proxy where the user set one beside it, else "DIRECT".
std::string systemProxyFor(const std::string& url);

}  // namespace platform
