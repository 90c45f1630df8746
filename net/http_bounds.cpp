/*
 * Fills an HttpBounds from the build settings, in its fields' order, with 4 MiB as the memory
 * bound.
 */
#include "net/http_bounds.h"

#include "build_settings.h"

HttpBounds defaultHttpBounds() {
    return {sf::milliseconds(KELVARIN_CONNECT_TIMEOUT_MS),
            sf::milliseconds(KELVARIN_RECEIVE_TIMEOUT_MS),
            4 * 1024 * 1024,
            sf::milliseconds(KELVARIN_QUERY_DEADLINE_MS),
            KELVARIN_DOWNLOAD_FLOOR_RATE,
            sf::milliseconds(KELVARIN_DOWNLOAD_FLOOR_WINDOW_MS)};
}
