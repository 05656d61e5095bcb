// Runs a program and writes what it took to a file: its peak resident
// memory in KiB and its CPU seconds (user and system).  The benchmark runs
// the programs it times through this small process, since a program forked
// from the benchmark itself counts the benchmark's own memory in its peak
// (Linux keeps a process's peak across exec):
//
//     bench_peak RESULT PROGRAM [ARGUMENT...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_peak RESULT PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 127;
    std::FILE* result = std::fopen(argv[1], "w");
    if (!result) return 127;
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    std::fprintf(result, "%ld %.6f %.6f\n", usage.ru_maxrss, seconds(usage.ru_utime), seconds(usage.ru_stime));
    std::fclose(result);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
