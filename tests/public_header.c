/* The public header as any host's compiler reads it (C99 and C++98,
 * pedantic): no macro of the operation table left defined, and each of the
 * table's 66 names declared. */
#include "appareil_fictif.h"

#if defined(AF_OPERATION) || defined(AF_OP0) || defined(AF_OP1) || defined(AF_OP2) || \
    defined(AF_KIND_INT) || defined(AF_KIND_REAL) || defined(AF_KIND_TEXT) ||         \
    defined(AF_STDCALL) || defined(AF_CDECL) || defined(AF_EXPORT)
#error the public header leaves a macro of the operation table defined
#endif

#define AF_OP0(name, G, ROLE, FORM, R) (void)&std##name; (void)&_c##name;
#define AF_OP1(name, G, ROLE, FORM, R, K1, a1) AF_OP0(name, G, ROLE, FORM, R)
#define AF_OP2(name, G, ROLE, FORM, R, K1, a1, K2, a2) AF_OP0(name, G, ROLE, FORM, R)

int main(void) {
#include "interface/operations.inc"
    return 0;
}
