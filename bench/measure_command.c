/* measure_command.c - rz_measure: runs a command and reports its wall time
 * and peak resident memory, for the benchmark scripts.
 *
 *   rz_measure [--cpu] OUTPUT COMMAND [ARG...]
 *
 * The command's standard output and error go to OUTPUT (created or
 * truncated), its standard input is /dev/null.  Prints one line
 * "STATUS SECONDS PEAK_KIB": the command's exit status (128 + signal when
 * a signal ended it, 127 when it could not be started), the wall time from
 * start to end, and the largest resident size of the command and the
 * children it waited for; with --cpu a fourth field follows, the CPU
 * seconds (user and system) of the command and those children.  This program is small, so the peak it leaves in
 * the forked child before exec does not hide the command's.  Exit status 2
 * on bad arguments or when OUTPUT cannot be opened, else 0. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    int cpu = 0;
    if (argc > 1 && strcmp(argv[1], "--cpu") == 0) {
        cpu = 1;
        --argc;
        ++argv;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: rz_measure [--cpu] OUTPUT COMMAND [ARG...]\n");
        return 2;
    }
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        perror(argv[1]);
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    if (cpu) {
        double used = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        printf("%d %.6f %ld %.6f\n", code, seconds, usage.ru_maxrss, used);
    } else {
        printf("%d %.6f %ld\n", code, seconds, usage.ru_maxrss);
    }
    return 0;
}
