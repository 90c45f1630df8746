/* Runs one command and writes what it cost to a file, for bench_harness.py:
 *
 *   measure RESULT_FILE PROGRAM [ARGUMENTS...]
 *
 * RESULT_FILE gets "WALL_SECONDS CPU_SECONDS MAX_RSS_KIB\n": the wall time from just before the
 * fork to the child's exit, its user + system time and its peak resident memory from wait4 (the
 * figure GNU time prints as its maximum RSS, without GNU time's own start-up inside the wall
 * time). Exits with the child's exit status, or 127 when it could not be started. */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timespec t) { return (double)t.tv_sec + (double)t.tv_nsec / 1e9; }

static double cpuSeconds(const struct rusage* usage) {
    return (double)usage->ru_utime.tv_sec + (double)usage->ru_utime.tv_usec / 1e6 +
           (double)usage->ru_stime.tv_sec + (double)usage->ru_stime.tv_usec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s RESULT_FILE PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    struct timespec started, ended;
    clock_gettime(CLOCK_MONOTONIC, &started);
    pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return 127;
    clock_gettime(CLOCK_MONOTONIC, &ended);
    FILE* result = fopen(argv[1], "w");
    if (!result) return 127;
    fprintf(result, "%.6f %.6f %ld\n", seconds(ended) - seconds(started), cpuSeconds(&usage), usage.ru_maxrss);
    fclose(result);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
