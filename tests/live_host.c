/* A host of the scenario library for the live link's tests: it reads
 * analog input 1 in a loop and switches relay 1 on while the input is above
 * 5 volts, as an alarm would.  Each time the value it reads changes it
 * prints "read VALUE"; it ends when the file named as its second argument
 * exists, or after two minutes. */
#include <stdio.h>
#include <time.h>

#include "appareil_fictif.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

typedef double (APPAREIL_FICTIF_STDCALL *read_function)(int32_t channel);
typedef int32_t (APPAREIL_FICTIF_STDCALL *write_function)(int32_t channel, int32_t value);

static void* find(void* library, const char* name) {
#ifdef _WIN32
    return (void*)GetProcAddress((HMODULE)library, name);
#else
    return dlsym(library, name);
#endif
}

static int exists(const char* path) {
    FILE* f = fopen(path, "rb");
    if (f) fclose(f);
    return f != NULL;
}

static void pause_a_little(void) {
#ifdef _WIN32
    Sleep(1);
#else
    usleep(1000);
#endif
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: live_host LIBRARY STOP_FILE\n");
        return 2;
    }
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); /* lines end as on every platform */
    void* library = (void*)LoadLibraryA(argv[1]);
#else
    void* library = dlopen(argv[1], RTLD_NOW);
#endif
    if (!library) {
#ifdef _WIN32
        fprintf(stderr, "live_host: cannot load %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
#else
        fprintf(stderr, "live_host: cannot load %s: %s\n", argv[1], dlerror());
#endif
        return 1;
    }
    read_function ead = (read_function)find(library, "stdead");
    write_function sb = (write_function)find(library, "stdsb");
    if (!ead || !sb) return 1;
    const time_t end = time(NULL) + 120;
    double last = 0;
    int first = 1;
    for (long n = 0; time(NULL) < end; ++n) {
        const double value = ead(1);
        sb(1, value > 5);
        if (first || value != last) {
            printf("read %.17g\n", value);
            fflush(stdout);
            first = 0;
            last = value;
        }
        if (n % 64 == 0 && exists(argv[2])) break;
        pause_a_little();
    }
    return 0;
}
