/* Runs one command as a whole process and says how long it took and its peak memory:
 *
 *   timed_run REPORT [-o OUT] PROGRAM ARG...
 *
 * writes "SECONDS PEAK_KIB STATUS" to the file REPORT; the command's standard output goes to
 * OUT when given, else to /dev/null, and its standard error is this program's. SECONDS runs from
 * just before fork to the end of wait4 (CLOCK_MONOTONIC); PEAK_KIB is the child's maximum resident
 * set from the same wait4. It is this small program that forks the command, not the caller: Linux
 * keeps the peak of the memory a process had before exec in its figure, so a child forked by a
 * large parent (a Python interpreter) would report the parent's size.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* out = "/dev/null";
    int first = 2;
    if (argc > 3 && strcmp(argv[2], "-o") == 0) {
        out = argv[3];
        first = 4;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: timed_run REPORT [-o OUT] PROGRAM ARG...\n");
        return 2;
    }
    FILE* report = fopen(argv[1], "w");
    if (report == NULL) {
        perror("timed_run: report");
        return 2;
    }
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror("timed_run: open");
        return 2;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid < 0) {
        perror("timed_run: fork");
        return 2;
    }
    if (pid == 0) {
        dup2(fd, 1);
        execvp(argv[first], argv + first);
        perror("timed_run: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("timed_run: wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    fprintf(report, "%.9f %ld %d\n", seconds, usage.ru_maxrss, code);
    fclose(report);
    close(fd);
    return 0;
}
