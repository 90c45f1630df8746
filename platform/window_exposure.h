// Whether the window system has thrown away pixels of the launcher's window: the window was
// uncovered, mapped again or restored, and what was drawn on it is gone. A program that draws
// only when its picture changes must draw again then.
#pragma once

#include <memory>

namespace sf {
class Window;
}

namespace platform {

class WindowExposure {
public:
    // Starts watching an open window. Made before the window's first frame is drawn, it misses
    // no loss that follows that frame.
    explicit WindowExposure(const sf::Window& window);
    ~WindowExposure();
    WindowExposure(const WindowExposure&) = delete;
    WindowExposure& operator=(const WindowExposure&) = delete;

    // Whether pixels were lost since the last call. Reads what the window system has reported
    // by now and never waits. Always true when the window cannot be watched, so that the caller
    // then draws every frame.
    bool takeLoss();

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

}  // namespace platform
