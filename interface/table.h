/* The interface as the project's own code expands it: the calling
 * families, the kinds of the operation table (interface/operations.inc)
 * and each operation's declaration in both families.  Hosts use the plain
 * header appareil_fictif.h, which the build writes out from the same table.
 */
#ifndef AF_INTERFACE_TABLE_H
#define AF_INTERFACE_TABLE_H

#include <stdint.h>

/* The two calling families, as the public header names them for hosts. */
#include "appareil_fictif.h"
#include "interface/families.h"
#include "interface/kinds.h"

#define AF_STDCALL APPAREIL_FICTIF_STDCALL
#define AF_CDECL APPAREIL_FICTIF_CDECL

/* On Windows the export definitions name the exports; elsewhere the
 * library is built with hidden visibility and shows only these. */
#if defined(AF_BUILDING_LIBRARY) && !defined(_WIN32)
#  define AF_EXPORT __attribute__((visibility("default")))
#else
#  define AF_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The table's rows, in the one form every expansion uses:
 * AF_OPERATION(name, RESULT, (parameters), (arguments), KIND1, KIND2),
 * NONE standing for an absent argument, then AF_FACTS(GROUP, ROLE, FORM),
 * which is nothing here and for every expansion but the one that wants the
 * operation's group and role (operations.h redefines it). */
#define AF_OP0(name, G, ROLE, FORM, R) \
    AF_OPERATION(name, R, (void), (), NONE, NONE) AF_FACTS(G, ROLE, FORM)
#define AF_OP1(name, G, ROLE, FORM, R, K1, a1)                              \
    AF_OPERATION(name, R, (AF_KIND_##K1 a1), (a1), K1, NONE) AF_FACTS(G, ROLE, FORM)
#define AF_OP2(name, G, ROLE, FORM, R, K1, a1, K2, a2)                      \
    AF_OPERATION(name, R, (AF_KIND_##K1 a1, AF_KIND_##K2 a2), (a1, a2), K1, K2) AF_FACTS(G, ROLE, FORM)

#define AF_OPERATION(name, R, params, args, K1, K2)                         \
    AF_EXPORT AF_KIND_##R AF_STDCALL AF_STD_NAME(name) params;              \
    AF_EXPORT AF_KIND_##R AF_CDECL AF_C_NAME(name) params;
#define AF_FACTS(G, ROLE, FORM)
#include "interface/operations.inc"
#undef AF_OPERATION

#ifdef __cplusplus
}
#endif

#endif
