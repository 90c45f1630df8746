// The clock of one HTTP exchange: how long the next wait for bytes may last and whether the
// bytes so far keep to the client's bounds (HttpBounds). It knows nothing of sockets.
//
// - gap: no byte for the receive bound ends the response (what arrived is then judged whole or
//   not by its length);
// - deadline (responses held in memory): the response is not complete by then -> failed;
// - floor (streamed responses): the bytes of a window of floorWindow, counted from the first
//   receive, average under floorRate per second -> failed. Each window is judged on its own,
//   as curl's --speed-limit/--speed-time judge a transfer.
#pragma once

#include <SFML/System/Clock.hpp>
#include <SFML/System/Time.hpp>

#include <cstdint>

struct HttpBounds;

class TransferPace {
public:
    enum class Verdict { Going, Ended, Failed };

    // Starts the exchange's clock; the deadline counts from here, less the time the request
    // already spent (on the redirects before this exchange).
    TransferPace(const HttpBounds& bounds, bool streamed, sf::Time spent = sf::Time::Zero);

    // The request has gone out: the first gap and the first window start now.
    void startReceiving();
    // How long the next wait may last: never past the gap bound, the deadline or the window's
    // end, and never zero (a zero wait would be an endless one for the socket selector).
    sf::Time nextWait() const;
    // After every wait: the bytes it brought (0 for none) and whether the peer has closed.
    Verdict afterWait(std::size_t count, bool closed);

private:
    bool windowFallsShort(sf::Time now);

    sf::Clock m_clock;
    sf::Time m_receive;
    sf::Time m_deadline;  // zero: none
    std::uint64_t m_floorRate;
    sf::Time m_floorWindow;  // zero: no floor
    sf::Time m_lastArrival;
    sf::Time m_windowStart;
    std::uint64_t m_total = 0;
    std::uint64_t m_windowStartTotal = 0;
};
