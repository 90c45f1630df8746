/* Counts the frames a program presents, for the window benchmarks: preloaded into the launcher
 * (LD_PRELOAD), it passes every glXSwapBuffers on and keeps the running count in the 8 bytes of
 * the file named by KELVARIN_FRAME_COUNT_FILE, which a benchmark reads while the program runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

typedef void (*SwapBuffers)(void* display, unsigned long drawable);

void glXSwapBuffers(void* display, unsigned long drawable) {
    static SwapBuffers next;
    static int countFile = -2;
    static uint64_t frames;
    if (!next) next = (SwapBuffers)dlsym(RTLD_NEXT, "glXSwapBuffers");
    if (countFile == -2) {
        const char* path = getenv("KELVARIN_FRAME_COUNT_FILE");
        countFile = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
    }
    next(display, drawable);
    ++frames;
    if (countFile >= 0) (void)!pwrite(countFile, &frames, sizeof frames, 0);
}
