// The peer of the launcher's first frame: a bare SFML window of the launcher's size, style and
// OpenGL context settings that clears to grey and presents, 30 frames a second, until it is
// closed or Escape is pressed. What the launcher adds to its first frame beyond this (the
// version check, the atlas, the glyphs) is its own share.
#include <SFML/OpenGL.hpp>
#include <SFML/Window/Event.hpp>
#include <SFML/Window/Window.hpp>

int main() {
    sf::Window window(sf::VideoMode(720, 432, 32), "Bare SFML Window", sf::Style::Close,
                      sf::ContextSettings(0, 0, 0, 1, 0));
    window.setFramerateLimit(30);
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    while (window.isOpen()) {
        sf::Event event;
        while (window.pollEvent(event)) {
            const bool escape = event.type == sf::Event::KeyPressed && event.key.code == sf::Keyboard::Escape;
            if (event.type == sf::Event::Closed || escape) window.close();
        }
        if (!window.isOpen()) break;
        glClear(GL_COLOR_BUFFER_BIT);
        window.display();
    }
    return 0;
}
