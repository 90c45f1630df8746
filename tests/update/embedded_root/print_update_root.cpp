/*
 * Writes the bytes of updateRootText to standard output, leaving out the array's last one.
 */
#include "update_root.h"

#include <cstdio>

int main() {
    std::fwrite(updateRootText, 1, sizeof updateRootText - 1, stdout);
    return 0;
}
