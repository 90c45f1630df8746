// The certificate authorities the system itself trusts, for TLS libraries that do not read
// the system's store on their own.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Every certificate of the system's trusted roots, each as DER bytes. On Windows: the "ROOT"
// system store. On POSIX the list is empty: OpenSSL's default verify paths are the system's
// roots there, and the caller loads those through OpenSSL.
std::vector<std::string> systemRootCertificates();

// Whether OpenSSL's default verify paths are the system's roots. True on POSIX (the
// distribution's CA bundle); false on Windows, where OpenSSL's built-in folder is a path of
// the build machine that any local user of a player's machine could create and fill.
bool openSslDefaultPathsAreSystemRoots();

// Whether OpenSSL may read its configuration file (OPENSSL_CONF, else openssl.cnf in its
// built-in folder). True on POSIX, where that file is the system's; false on Windows, where the
// folder is a path of the build machine that any local user could create, and a file there
// could load a module into the launcher or change what it accepts.
bool openSslMayReadItsConfigFile();

}  // namespace platform
