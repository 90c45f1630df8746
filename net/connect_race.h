// Connecting to a host with addresses of both families without waiting out a broken one
// (Happy Eyeballs): the attempts are started one after another, each attemptStaggerMs after the
// one before unless every attempt under way has already failed; the first to connect wins and
// every other is closed. One bound covers the whole race.
#pragma once

#include "platform/result.h"
#include "platform/socket_addresses.h"

#include <SFML/Network/SocketHandle.hpp>
#include <SFML/System/Time.hpp>

#include <atomic>
#include <string>
#include <vector>

constexpr int attemptStaggerMs = 250;

// The order of the attempts: the resolver's first address, then the families in turn, each
// family's addresses in the resolver's order. The resolver's first choice leads; a broken
// family costs one stagger, not one per address.
std::vector<platform::SocketAddress> attemptOrder(const std::vector<platform::SocketAddress>& resolved);

struct RaceOutcome {
    platform::Result result;     // failure: every address tried, each with how it ended
    sf::SocketHandle socket{};   // the connected socket (non-blocking) when result is a success
    platform::SocketAddress winner;
    std::vector<std::string> lost;  // the attempts started before the winner, in order, with how they stood
    int connectedAfterMs = 0;       // from the first attempt to the winner's connect
};

// Races connects to the addresses in the given order within bound; a true stop flag (looked at
// at least every platform::connectStopCheckMs) ends it as a failure.
RaceOutcome raceConnects(const std::vector<platform::SocketAddress>& order, sf::Time bound,
                         const std::atomic<bool>* stop, int staggerMs = attemptStaggerMs);
