#include "platform/window_focus.h"

#include <SFML/Window/Window.hpp>

namespace platform {

// X11 has no call like Windows' GetActiveWindow; SFML tracks the focus events instead.
bool isActiveWindow(const sf::Window& window) {
    return window.hasFocus();
}

}  // namespace platform
