#include "platform/window_exposure.h"

#include <SFML/Window/Window.hpp>

#include <X11/Xlib.h>

namespace platform {

// A connection of its own to the X server, asking for the window's Expose events: SFML does
// not select them on its connection, and the server tells every client that asks.
struct WindowExposure::Watch {
    Display* display = nullptr;
    ::Window window = 0;
};

WindowExposure::WindowExposure(const sf::Window& window) : m_watch(std::make_unique<Watch>()) {
    m_watch->display = XOpenDisplay(nullptr);
    if (!m_watch->display) return;
    m_watch->window = static_cast<::Window>(window.getSystemHandle());
    XSelectInput(m_watch->display, m_watch->window, ExposureMask);
    // The server has the request before any frame is drawn: a loss after the first frame is
    // reported.
    XSync(m_watch->display, False);
}

WindowExposure::~WindowExposure() {
    if (m_watch->display) XCloseDisplay(m_watch->display);
}

bool WindowExposure::takeLoss() {
    Display* display = m_watch->display;
    if (!display) return true;
    bool lost = false;
    // Reads what has arrived without blocking; the connection carries nothing but Expose.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose) lost = true;
    }
    return lost;
}

}  // namespace platform
