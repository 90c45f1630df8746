/* Loaded with LD_PRELOAD into a test's child: denies renames whose target contains
 * KELVARIN_DENY_RENAME_TO, the first KELVARIN_DENY_RENAMES of them (EACCES, as Windows denies a
 * rename while an antivirus or a handle without share-delete holds the file), then lets them
 * through. Every other rename goes to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int denied_so_far = 0;

static int deny(const char* target) {
    const char* match = getenv("KELVARIN_DENY_RENAME_TO");
    const char* count = getenv("KELVARIN_DENY_RENAMES");
    if (!match || !count || !strstr(target, match) || denied_so_far >= atoi(count)) return 0;
    ++denied_so_far;
    fprintf(stderr, "deny_rename: denied rename to %s (%d)\n", target, denied_so_far);
    errno = EACCES;
    return 1;
}

int rename(const char* from, const char* to) {
    static int (*next)(const char*, const char*) = NULL;
    if (!next) next = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return deny(to) ? -1 : next(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static int (*next)(int, const char*, int, const char*) = NULL;
    if (!next) next = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return deny(to) ? -1 : next(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    static int (*next)(int, const char*, int, const char*, unsigned int) = NULL;
    if (!next) next = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    return deny(to) ? -1 : next(fromFolder, from, toFolder, to, flags);
}
