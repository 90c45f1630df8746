// The sample game: a window that shows which version of the game runs, so a player can see
// that the launcher installed the update. Besides drawing, it leaves two traces for tests and
// the demo:
//   - "sample-game-ran.txt" in its working directory, holding the version and a line end,
//     written before the window opens (the launcher starts the game in the data folder);
//   - with KELVARIN_SAMPLE_GAME_SECONDS set to a positive number, it closes itself after that
//     many seconds.
// The version is the first line of "version.txt" beside the executable, else the one compiled in.
#include "sample-game/bitmap_text.h"

#include <SFML/Graphics.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr unsigned windowWidth = 640;
constexpr unsigned windowHeight = 384;
constexpr std::size_t maxVersionLength = 10;  // what fits on the window's line

std::string folderOf(const std::string& program) {
    std::size_t slash = program.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string readVersion(const std::string& folder) {
    std::ifstream file(folder + "version.txt", std::ios::binary);
    std::string line;
    if (file && std::getline(file, line)) {
        line = trimmed(line).substr(0, maxVersionLength);
        if (!line.empty()) return line;
    }
    return KELVARIN_SAMPLE_GAME_VERSION;
}

void recordRun(const std::string& version) {
    std::FILE* record = std::fopen("sample-game-ran.txt", "wb");
    if (!record) return;
    std::fprintf(record, "%s\n", version.c_str());
    std::fclose(record);
}

// Seconds after which the game closes itself; 0 keeps it open until the player closes it.
float secondsToRun() {
    const char* value = std::getenv("KELVARIN_SAMPLE_GAME_SECONDS");
    float seconds = value ? std::strtof(value, nullptr) : 0.0f;
    return seconds > 0.0f ? seconds : 0.0f;
}

bool closeRequested(sf::RenderWindow& window) {
    sf::Event event;
    bool close = false;
    while (window.pollEvent(event)) {
        if (event.type == sf::Event::Closed) close = true;
        if (event.type == sf::Event::KeyPressed && event.key.code == sf::Keyboard::Escape) close = true;
    }
    return close;
}

void drawScreen(sf::RenderWindow& window, const BitmapText& text, const std::string& version) {
    window.clear(sf::Color::Black);
    text.draw(window, "KELVARIN LITE", 3.5f, 2.0f, sf::Color(0, 255, 255));
    text.draw(window, "VERSION " + version, 2.0f, 5.0f, sf::Color(255, 255, 0));
    text.draw(window, "THE GAME IS RUNNING.", 0.0f, 8.0f, sf::Color(192, 192, 192));
    text.draw(window, "ESC TO QUIT", 4.5f, 10.0f, sf::Color(128, 128, 128));
    window.display();
}

}  // namespace

int main(int argc, char** argv) {
    std::string version = readVersion(argc > 0 ? folderOf(argv[0]) : std::string());
    recordRun(version);
    std::printf("Kelvarin Lite version %s\n", version.c_str());
    std::fflush(stdout);

    BitmapText text;
    if (!text.load()) {
        std::fprintf(stderr, "The font atlas could not be decoded.\n");
        return 1;
    }
    sf::RenderWindow window(sf::VideoMode(windowWidth, windowHeight), "Kelvarin Lite",
                            sf::Style::Titlebar | sf::Style::Close);
    window.setFramerateLimit(30);
    const float seconds = secondsToRun();
    sf::Clock clock;
    while (window.isOpen()) {
        bool timeUp = seconds > 0.0f && clock.getElapsedTime().asSeconds() >= seconds;
        if (closeRequested(window) || timeUp) {
            window.close();
            break;
        }
        drawScreen(window, text, version);
    }
    return 0;
}
