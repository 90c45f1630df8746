// The launcher shell's program-wide window and the operation that ends the launcher's
// interactive life.
#pragma once

#include <SFML/Graphics/RenderWindow.hpp>

// The launcher's one window object, made on first use (making it needs the display) and kept
// until the process ends.
sf::RenderWindow& launcherWindow();

// Logs "exitUpdater()" and closes the launcher window. Closing a closed window, or one that
// was never made, does nothing.
void exitUpdater();
