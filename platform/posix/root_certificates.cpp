#include "platform/root_certificates.h"

namespace platform {

// OpenSSL's default verify paths (the distribution's CA bundle) are this system's roots.
std::vector<std::string> systemRootCertificates() {
    return {};
}

bool openSslDefaultPathsAreSystemRoots() {
    return true;
}

bool openSslMayReadItsConfigFile() {
    return true;
}

}  // namespace platform
