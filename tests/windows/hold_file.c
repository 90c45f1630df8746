/* Holds a file open without write or delete sharing, as an antivirus scanning it does: while
 * it is held other programs may read it, but Windows denies replacing, renaming or deleting it
 * (access denied or a sharing violation).
 *
 *   kelvarin-hold-file PATH RELEASE
 *
 * Prints "held" once the file is open and lets go of it once the file RELEASE exists (looked
 * for every 10 ms), then prints "released". Exit 1 when PATH cannot be opened. */
#include <windows.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PATH RELEASE\n", argv[0]);
        return 2;
    }
    HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "%s: cannot open (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    while (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES) Sleep(10);
    CloseHandle(held);
    printf("released\n");
    fflush(stdout);
    return 0;
}
