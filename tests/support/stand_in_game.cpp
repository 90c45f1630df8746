// Stands in for the game in tests: records the working directory it was started in, in the
// file "game-started.txt" inside that directory, and exits.
#include <cstdio>
#include <unistd.h>

int main() {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 1;
    std::FILE* record = std::fopen("game-started.txt", "wb");
    if (!record) return 1;
    std::fputs(cwd, record);
    std::fclose(record);
    return 0;
}
