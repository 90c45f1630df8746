#include "launcher/shell.h"

#include <cstdio>
#include <memory>

namespace {
// Never destroyed before exit: the drawing resources keep using its OpenGL context.
std::unique_ptr<sf::RenderWindow> theWindow;
}

sf::RenderWindow& launcherWindow() {
    if (!theWindow) theWindow = std::make_unique<sf::RenderWindow>();
    return *theWindow;
}

void exitUpdater() {
    std::printf("exitUpdater()\n");
    if (theWindow) theWindow->close();
}
