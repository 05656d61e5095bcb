/* The C recipe with the import library: the header declares both families,
 * the linker resolves them through libappareil_fictif.dll.a. */
#include <stdio.h>
#include <string.h>

#include "appareil_fictif.h"

int main(void) {
    int failures = 0;
    failures += stdea(2) != 6;
    failures += _cea(2) != 6;
    failures += stdead(1) != _cead(1);
    failures += strcmp(stdsadstr("0", "0.25"), "0.250000") != 0;
    failures += stdrsad(0) != 0.25;
    failures += strcmp(_cnsb(3), "Relais 3") != 0;
    printf("%s: %s, %d failure(s)\n", stdtitre(), stdnea(1), failures);
    return failures != 0;
}
