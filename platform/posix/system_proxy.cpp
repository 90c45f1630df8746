// On POSIX a user's proxy settings are the environment, which the network layer reads itself.
#include "platform/system_proxy.h"

namespace platform {

std::string systemProxyFor(const std::string&) {
    return "";
}

}  // namespace platform
