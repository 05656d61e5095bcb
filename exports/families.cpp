// The two exported families.  The stdcall name runs the operation; the cdecl
// name passes its arguments unchanged to its stdcall twin, so the two can
// never answer differently.
#include "appareil_fictif.h"
#include "operations.h"

extern "C" {

#define AF_OPERATION(name, R, params, args, K1, K2)                         \
    AF_KIND_##R AF_STDCALL std##name params { return appareil::name args; } \
    AF_KIND_##R AF_CDECL _c##name params { return std##name args; }
#include "appareil_fictif_operations.def"
#undef AF_OPERATION

}  // extern "C"
