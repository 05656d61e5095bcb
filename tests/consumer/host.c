/* A host linked with the device library, built as a user of a package
 * builds one: by CMake's find_package or by pkg-config. */
#include <stdio.h>

#include "appareil_fictif.h"

int main(void) {
    printf("%s\n%g\n", stdtitre(), stdead(2));
    return 0;
}
