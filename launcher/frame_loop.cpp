#include "launcher/frame_loop.h"

#include "launcher/launcher_session.h"
#include "launcher/screens.h"
#include "launcher/self_update_run.h"
#include "launcher/shell.h"
#include "platform/window_exposure.h"
#include "platform/window_focus.h"

#include <SFML/OpenGL.hpp>
#include <SFML/System/Clock.hpp>
#include <SFML/System/Sleep.hpp>
#include <SFML/Window/Event.hpp>
#include <SFML/Window/Mouse.hpp>

#include <optional>

namespace {

const sf::Time frameTime = sf::seconds(1.0f / 30.0f);

// Where the pointer is on the window, followed through the window's events, so that a turn
// in which nothing happened asks the window system nothing. Asked directly only at the start
// and when the pointer comes in; off the window it is nowhere, and hovers over no button.
class PointerWatch {
public:
    void see(const sf::Event& event) {
        if (event.type == sf::Event::MouseMoved) m_position = sf::Vector2i(event.mouseMove.x, event.mouseMove.y);
        if (event.type == sf::Event::MouseButtonPressed || event.type == sf::Event::MouseButtonReleased) {
            m_position = sf::Vector2i(event.mouseButton.x, event.mouseButton.y);
        }
        if (event.type == sf::Event::MouseLeft) m_position.reset();
        m_known = m_known && event.type != sf::Event::MouseEntered;
    }

    std::optional<sf::Vector2i> position(const sf::Window& window) {
        if (!m_known) m_position = sf::Mouse::getPosition(window);
        m_known = true;
        return m_position;
    }

private:
    std::optional<sf::Vector2i> m_position;
    bool m_known = false;
};

// Closed and Escape close the window, but only while it is the active window; every other
// event, and every event that arrives while another window is active, is dropped (the pointer
// still follows the moves). Returns whether the left mouse button went down since the last
// frame: taken from the event, a press counts however short it was, even one that began and
// ended between two frames.
bool handleEvents(sf::RenderWindow& window, PointerWatch& pointer) {
    bool leftPressed = false;
    sf::Event event;
    while (window.pollEvent(event)) {
        pointer.see(event);
        if (!platform::isActiveWindow(window)) continue;
        const bool escape = event.type == sf::Event::KeyPressed && event.key.code == sf::Keyboard::Escape;
        if (event.type == sf::Event::Closed || escape) window.close();
        if (event.type == sf::Event::MouseButtonPressed && event.mouseButton.button == sf::Mouse::Left) {
            leftPressed = true;
        }
    }
    return leftPressed;
}

// Set afresh for every frame drawn. No clear colour is ever set, so the clear is transparent black.
void resetDrawingState(const AtlasTexture& atlas) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindTexture(GL_TEXTURE_2D, atlas.textureId);
}

// The picture on the window, and whether the window still shows it.
struct ShownPicture {
    ScreenPicture picture;
    bool onWindow = false;

    bool differsFrom(const ScreenPicture& composed) const { return !onWindow || picture != composed; }
};

void present(LauncherSession& session, const ScreenPicture& composed, ShownPicture& shown) {
    resetDrawingState(session.drawing.atlas);
    drawPicture(screenTarget(session), composed);
    session.window->display();
    shown.picture = composed;
    shown.onWindow = true;
}

// Keeps the loop at 30 turns a second whether or not a turn draws, as SFML's frame limit
// would (it waits only where a frame is presented).
class FramePace {
public:
    void waitForNextFrame() {
        sf::sleep(frameTime - m_clock.getElapsedTime());
        m_clock.restart();
    }

private:
    sf::Clock m_clock;
};

}  // namespace

void runFrameLoop(LauncherSession& session) {
    if (!session.window || !session.window->isOpen()) return;
    sf::RenderWindow& window = *session.window;
    // Before the first frame: a loss after it is reported.
    platform::WindowExposure exposure(window);
    ShownPicture shown;
    FramePace pace;
    PointerWatch pointer;
    while (window.isOpen()) {
        const bool leftPressed = handleEvents(window, pointer);
        // Closing destroys the OpenGL context at once; a closed window gets no more drawing
        // and no button acts after the player closed it.
        if (!window.isOpen()) break;
        // The screen step runs every turn: it samples the download's progress, moves the hover
        // flags and acts on presses, whether or not the picture changes.
        session.frame.start(screenTarget(session), pointer.position(window));
        runScreenStep(session, leftPressed);
        if (!window.isOpen()) break;
        if (exposure.takeLoss()) shown.onWindow = false;
        // An unchanged picture on an intact window is not drawn again: an idle launcher costs
        // nothing to draw.
        if (shown.differsFrom(session.frame.picture())) present(session, session.frame.picture(), shown);
        // After the start-up check, with a frame on the window: the launcher's own update.
        if (shown.onWindow) continueSelfUpdate(session);
        pace.waitForNextFrame();
    }
}
