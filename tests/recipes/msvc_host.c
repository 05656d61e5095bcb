/* A C host built with Microsoft's tool chain conventions (clang in MSVC
 * mode, lld-link) against appareil_fictif.lib: no C runtime, the few
 * kernel32 functions it needs declared here. */
#include "appareil_fictif.h"

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long);
__declspec(dllimport) int __stdcall WriteFile(void*, const void*, unsigned long, unsigned long*, void*);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int);
int _fltused;  /* what the C runtime would define for a program with reals */

static void write_line(const char* s) {
    unsigned long written = 0, length = 0;
    while (s[length]) ++length;
    WriteFile(GetStdHandle((unsigned long)-11), s, length, &written, 0);
    WriteFile(GetStdHandle((unsigned long)-11), "\n", 1, &written, 0);
}

void mainCRTStartup(void) {
    write_line(stdtitre());
    write_line(_csadstr("0", "2.5"));
    ExitProcess(stdea(2) == 6 && _cea(2) == 6 && stdead(1) == _cead(1) ? 0 : 1);
}
