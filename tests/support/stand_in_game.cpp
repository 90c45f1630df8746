// Stands in for the game in tests: records the working directory it was started in, in the
// file "game-started.txt" inside that directory (as UTF-8), and exits.
#include <cstdio>
#include <filesystem>
#include <system_error>

int main() {
    std::error_code error;
    std::string cwd = std::filesystem::current_path(error).u8string();  // UTF-8 on every system
    if (error) return 1;
    std::FILE* record = std::fopen("game-started.txt", "wb");
    if (!record) return 1;
    std::fputs(cwd.c_str(), record);
    std::fclose(record);
    return 0;
}
