/*
 * Compares SFML's native handle with the calling thread's active window.
 */
#include "platform/window_focus.h"

#include <SFML/Window/Window.hpp>

#include <windows.h>

namespace platform {

bool isActiveWindow(const sf::Window& window) {
    return window.getSystemHandle() == GetActiveWindow();
}

}  // namespace platform
