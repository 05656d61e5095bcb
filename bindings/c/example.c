/* A short host of the device: its title, an input, a write read back.
 *
 * It loads the library at run time by its path and finds each function by
 * its exported name; built with APPAREIL_FICTIF_LINKED defined, it calls
 * the functions the header declares, through the import library, and the
 * system loads the library before main.  From the package's root:
 *
 *   MinGW (i686- for the 32-bit package, x86_64- for the 64-bit one):
 *     i686-w64-mingw32-gcc -Iinclude bindings/c/example.c -o example.exe
 *     i686-w64-mingw32-gcc -DAPPAREIL_FICTIF_LINKED -Iinclude bindings/c/example.c -Llib -lappareil_fictif -o example.exe
 *   Microsoft's compiler, in the Developer Command Prompt of the package's bitness:
 *     cl /Iinclude bindings\c\example.c
 *     cl /DAPPAREIL_FICTIF_LINKED /Iinclude bindings\c\example.c lib\appareil_fictif.lib
 *   Linux:
 *     gcc -Iinclude bindings/c/example.c -ldl -o example
 *     gcc -DAPPAREIL_FICTIF_LINKED -Iinclude bindings/c/example.c -Llib -lappareil_fictif -Wl,-rpath,'$ORIGIN/lib' -o example
 *
 * example.exe takes appareil_fictif.dll beside itself, ./example
 * lib/libappareil_fictif.so in the current folder, or the library named
 * as its argument.  The device's texts are Windows-1252: a Windows console
 * is set to that code page while they are printed, and on Linux they are
 * converted to UTF-8.
 */
#include <stdio.h>
#include <string.h>

#include "appareil_fictif.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <iconv.h>
#endif

typedef const char* (APPAREIL_FICTIF_STDCALL *text_function)(void);
typedef const char* (APPAREIL_FICTIF_STDCALL *name_function)(int32_t channel);
typedef double (APPAREIL_FICTIF_STDCALL *real_function)(int32_t channel);
typedef const char* (APPAREIL_FICTIF_STDCALL *write_function)(const char* channel, const char* value);
typedef double (APPAREIL_FICTIF_CDECL *read_back_function)(int32_t channel);

struct device {
    text_function titre;
    name_function nea;
    real_function ead;
    write_function sadstr;
    read_back_function rsad;
};

/* A device text on standard output. */
static void show(const char* text) {
#ifdef _WIN32
    fputs(text, stdout);
#else
    char utf8[256];
    char* in = (char*)text;
    char* out = utf8;
    size_t in_left = strlen(text), out_left = sizeof utf8 - 1;
    iconv_t to_utf8 = iconv_open("UTF-8", "WINDOWS-1252");
    iconv(to_utf8, &in, &in_left, &out, &out_left);
    iconv_close(to_utf8);
    *out = '\0';
    fputs(utf8, stdout);
#endif
}

#ifdef APPAREIL_FICTIF_LINKED

static int open_device(const char* path, struct device* d) {
    (void)path;
    d->titre = stdtitre;
    d->nea = stdnea;
    d->ead = stdead;
    d->sadstr = stdsadstr;
    d->rsad = _crsad;
    return 1;
}

#else

/* "PATH is a 64-bit Windows library; this process is 32-bit" when the file
 * is a library of another platform or bitness than this program, which the
 * loader refuses with a number only (error 193 on Windows). */
static void say_mismatch(const char* path) {
    unsigned char head[64], pe[6];
    const char* system = NULL;
    int bits = 0;
    const int own_bits = (int)sizeof(void*) * 8;
#ifdef _WIN32
    const char* own_system = "Windows";
#else
    const char* own_system = "Linux";
#endif
    FILE* file = fopen(path, "rb");
    if (!file) return;
    if (fread(head, 1, sizeof head, file) == sizeof head) {
        if (memcmp(head, "\177ELF", 4) == 0 && (head[4] == 1 || head[4] == 2)) {
            system = "Linux";
            bits = head[4] == 1 ? 32 : 64;
        } else if (head[0] == 'M' && head[1] == 'Z') {
            const long at = head[60] | head[61] << 8 | (long)head[62] << 16 | (long)head[63] << 24;
            if (fseek(file, at, SEEK_SET) == 0 && fread(pe, 1, sizeof pe, file) == sizeof pe &&
                memcmp(pe, "PE\0\0", 4) == 0) {
                const int machine = pe[4] | pe[5] << 8;
                system = "Windows";
                bits = machine == 0x14C ? 32 : machine == 0x8664 ? 64 : 0;
            }
        }
    }
    fclose(file);
    if (bits && (bits != own_bits || strcmp(system, own_system) != 0))
        fprintf(stderr, "%s is a %d-bit %s library; this process is %d-bit%s%s\n", path, bits, system, own_bits,
                strcmp(system, own_system) == 0 ? "" : " ", strcmp(system, own_system) == 0 ? "" : own_system);
}

static int open_device(const char* path, struct device* d) {
#ifdef _WIN32
    char beside[MAX_PATH + 32];
    HMODULE library;
    if (!path) {  /* the program's folder, where the package's DLL is */
        char* end;
        GetModuleFileNameA(NULL, beside, MAX_PATH);
        end = strrchr(beside, '\\');
        strcpy(end ? end + 1 : beside, "appareil_fictif.dll");
        path = beside;
    }
    library = LoadLibraryA(path);
    if (!library) {
        const unsigned long error = GetLastError();
        say_mismatch(path);
        fprintf(stderr, "cannot load %s: error %lu\n", path, error);
        return 0;
    }
#define FIND(name) (void (*)(void))GetProcAddress(library, name)  /* any function pointer, to be cast */
#else
    void* library = dlopen(path ? path : "lib/libappareil_fictif.so", RTLD_NOW);
    if (!library) {
        say_mismatch(path ? path : "lib/libappareil_fictif.so");
        fprintf(stderr, "cannot load the device library: %s\n", dlerror());
        return 0;
    }
#define FIND(name) dlsym(library, name)
#endif
    /* By the names, as the library exports them: "stdea", never "stdea@4". */
    d->titre = (text_function)FIND("stdtitre");
    d->nea = (name_function)FIND("stdnea");
    d->ead = (real_function)FIND("stdead");
    d->sadstr = (write_function)FIND("stdsadstr");
    d->rsad = (read_back_function)FIND("_crsad");
    return d->titre && d->nea && d->ead && d->sadstr && d->rsad;
}

#endif

int main(int argc, char** argv) {
    struct device d;
#ifdef _WIN32
    const UINT code_page = GetConsoleOutputCP();
    SetConsoleOutputCP(1252);
#endif
    if (!open_device(argc > 1 ? argv[1] : NULL, &d)) return 1;
    show(d.titre());
    printf("\n");
    show(d.nea(2));
    printf(" %.1f\n", d.ead(2));
    show(d.sadstr("0", "16777217"));
    printf(" %.0f\n", d.rsad(0));
#ifdef _WIN32
    fflush(stdout);
    SetConsoleOutputCP(code_page);
#endif
    return 0;
}
