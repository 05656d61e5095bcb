/* The operation table as the build reads it: run through the C
 * preprocessor, the table's one reader, into a row per group, per
 * operation and per code of Windows-1252's high block, which
 * from_table.cmake writes every generated file from.
 *
 *   group="Analog inputs"
 *   operation name RESULT KIND1 argument1 KIND2 argument2 stdname cname = stack bytes
 *   high_block=20AC
 *
 * An absent argument is NONE -; stdname and cname are the operation's two
 * exported names. */
#include "interface/families.h"
#include "interface/kinds.h"

#define AF_GROUP(title) group=#title
#define AF_EXPORTED(name) AF_STD_NAME(name) AF_C_NAME(name)
#define AF_OP0(name, G, ROLE, FORM, R) operation name R NONE - NONE - AF_EXPORTED(name) = 0
#define AF_OP1(name, G, ROLE, FORM, R, K1, a1) \
    operation name R K1 a1 NONE - AF_EXPORTED(name) = AF_STACK_BYTES_##K1
#define AF_OP2(name, G, ROLE, FORM, R, K1, a1, K2, a2) \
    operation name R K1 a1 K2 a2 AF_EXPORTED(name) = AF_STACK_BYTES_##K1 + AF_STACK_BYTES_##K2
#include "interface/operations.inc"

#define AF_HIGH_BLOCK(code) high_block=code
#include "interface/windows_1252.inc"
