// For the platform's own sources: a socket address from the one the system's resolver gave.
// The structures (sockaddr_in, sockaddr_in6) are the same on POSIX and Windows; only the headers
// that declare them differ.
#pragma once

#include "platform/socket_addresses.h"

#include <cstddef>
#include <optional>

namespace platform {

// The address of an AF_INET or AF_INET6 entry (family as the resolver names it); nullopt for
// another family or a length too short for its structure.
std::optional<SocketAddress> addressFromSystem(int family, const void* address, std::size_t length);

}  // namespace platform
