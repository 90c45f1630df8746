// How long an HTTP exchange may wait and how much it may hold: the client's bounds, one value
// per client, read by the exchange and by its pace.
#pragma once

#include <SFML/System/Time.hpp>

#include <cstddef>

struct HttpBounds {
    sf::Time connect;           // used when the caller's connect time-out is zero
    sf::Time receive;           // longest wait for the next byte
    std::size_t memory;         // most raw response bytes held in memory
    // Zero or 0 in the fields below means no such bound.
    sf::Time deadline = sf::Time::Zero;     // a response held in memory is whole by then, or fails
    std::size_t floorRate = 0;              // bytes per second a streamed transfer must average ...
    sf::Time floorWindow = sf::Time::Zero;  // ... over every window of this length
};

// The bounds from the build settings.
HttpBounds defaultHttpBounds();
