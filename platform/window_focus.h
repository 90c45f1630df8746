// Whether the launcher's window is the one the player is working in.
#pragma once

namespace sf {
class Window;
}

namespace platform {

// Whether window is the system's active window (the one that gets the keyboard).
bool isActiveWindow(const sf::Window& window);

}  // namespace platform
