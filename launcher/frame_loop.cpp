#include "launcher/frame_loop.h"

#include "launcher/program_objects.h"
#include "launcher/screens.h"
#include "launcher/shell.h"
#include "platform/window_focus.h"

#include <SFML/OpenGL.hpp>
#include <SFML/Window/Event.hpp>

namespace {

// Closed and Escape close the window, but only while it is the active window; every other
// event, and every event that arrives while another window is active, is dropped. Returns
// whether the left mouse button went down since the last frame: taken from the event, a press
// counts however short it was, even one that began and ended between two frames.
bool handleEvents(sf::RenderWindow& window) {
    bool leftPressed = false;
    sf::Event event;
    while (window.pollEvent(event)) {
        if (!platform::isActiveWindow(window)) continue;
        const bool escape = event.type == sf::Event::KeyPressed && event.key.code == sf::Keyboard::Escape;
        if (event.type == sf::Event::Closed || escape) window.close();
        if (event.type == sf::Event::MouseButtonPressed && event.mouseButton.button == sf::Mouse::Left) {
            leftPressed = true;
        }
    }
    return leftPressed;
}

// Set afresh every frame. No clear colour is ever set, so the clear is transparent black.
void resetDrawingState() {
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

}  // namespace

void runFrameLoop() {
    sf::RenderWindow& window = launcherWindow();
    while (window.isOpen()) {
        const bool leftPressed = handleEvents(window);
        // Closing destroys the OpenGL context at once; a closed window gets no more drawing
        // and no button acts after the player closed it.
        if (!window.isOpen()) break;
        resetDrawingState();
        runScreenStep(leftPressed);
        window.display();
    }
}
