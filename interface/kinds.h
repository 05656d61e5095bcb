/* The kinds of the operation table (operations.inc), for C and C++: the
 * type each stands for, and the bytes it takes on a 32-bit Windows stack. */
#ifndef AF_INTERFACE_KINDS_H
#define AF_INTERFACE_KINDS_H

#define AF_KIND_INT int32_t
#define AF_KIND_REAL double
#define AF_KIND_TEXT const char*

#define AF_STACK_BYTES_NONE 0
#define AF_STACK_BYTES_INT 4
#define AF_STACK_BYTES_REAL 8
#define AF_STACK_BYTES_TEXT 4

#endif
