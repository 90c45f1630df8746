/* Counts the frames a program presents, for the window benchmarks and tests: preloaded into the
 * launcher (LD_PRELOAD), it passes every glXSwapBuffers on and keeps the running count in the
 * 8 bytes of the file named by KELVARIN_FRAME_COUNT_FILE, which a benchmark reads while the
 * program runs. When KELVARIN_FIRST_FRAME_FILE names a file, the CLOCK_MONOTONIC time at which
 * the first frame was handed over, in nanoseconds, is written there once as 8 bytes: the
 * program's own instant, with no screenshot polling beside a starting program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef void (*SwapBuffers)(void* display, unsigned long drawable);

static void noteFirstFrame(void) {
    const char* path = getenv("KELVARIN_FIRST_FRAME_FILE");
    if (!path) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nanoseconds = (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
    /* Written whole to a new name and renamed, so a reader never meets a part of it. */
    char temporary[4096];
    if (snprintf(temporary, sizeof temporary, "%s.part", path) >= (int)sizeof temporary) return;
    const int file = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0) return;
    const int written = write(file, &nanoseconds, sizeof nanoseconds) == (ssize_t)sizeof nanoseconds;
    close(file);
    if (written) rename(temporary, path);
}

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
    if (++frames == 1) noteFirstFrame();
    if (countFile >= 0) (void)!pwrite(countFile, &frames, sizeof frames, 0);
}
