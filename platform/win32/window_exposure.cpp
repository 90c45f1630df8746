#include "platform/window_exposure.h"

#include <SFML/Window/Window.hpp>

#include <windows.h>

namespace platform {

namespace {

const wchar_t* const watchProperty = L"KelvarinWindowExposure";

}  // namespace

// The window's procedure is wrapped: WM_PAINT is how Windows says that part of the window
// must be painted again. The wrapper notes it and hands every message on to SFML's procedure,
// whose default handling validates the region, so that it is reported once.
struct WindowExposure::Watch {
    HWND window = nullptr;
    WNDPROC previous = nullptr;
    bool lost = true;  // nothing is known to be on the window yet

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        Watch* watch = static_cast<Watch*>(GetPropW(window, watchProperty));
        if (!watch) return DefWindowProcW(window, message, wParam, lParam);
        if (message == WM_PAINT) watch->lost = true;
        const WNDPROC previous = watch->previous;
        if (message == WM_NCDESTROY) {
            // The last message of a closed window: it leaves as it came.
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
            RemovePropW(window, watchProperty);
            watch->window = nullptr;
        }
        return CallWindowProcW(previous, window, message, wParam, lParam);
    }
};

WindowExposure::WindowExposure(const sf::Window& window) : m_watch(std::make_unique<Watch>()) {
    HWND handle = window.getSystemHandle();
    if (!handle || !SetPropW(handle, watchProperty, m_watch.get())) return;
    LONG_PTR previous = SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Watch::procedure));
    if (!previous) {
        RemovePropW(handle, watchProperty);
        return;
    }
    m_watch->window = handle;
    m_watch->previous = reinterpret_cast<WNDPROC>(previous);
}

WindowExposure::~WindowExposure() {
    HWND handle = m_watch->window;
    // A closed window has already had SFML's procedure back.
    if (!handle) return;
    SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_watch->previous));
    RemovePropW(handle, watchProperty);
}

bool WindowExposure::takeLoss() {
    if (!m_watch->window) return true;
    const bool lost = m_watch->lost;
    m_watch->lost = false;
    return lost;
}

}  // namespace platform
