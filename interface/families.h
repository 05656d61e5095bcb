/* The names an operation is exported under, for C and C++ and for the
 * build's reading of the table (cmake/table_rows.c): std<name> in the
 * stdcall family, _c<name> in the cdecl family.  Everything that names an
 * export, in code or in a generated file, makes it with these. */
#ifndef AF_INTERFACE_FAMILIES_H
#define AF_INTERFACE_FAMILIES_H

#define AF_STD_NAME(name) std##name
#define AF_C_NAME(name) _c##name

/* The same as string literals: "stdea", "_cea". */
#define AF_STD_NAME_TEXT(name) AF_FAMILIES_TEXT(AF_STD_NAME(name))
#define AF_C_NAME_TEXT(name) AF_FAMILIES_TEXT(AF_C_NAME(name))
#define AF_FAMILIES_TEXT(name) AF_FAMILIES_TEXT_OF(name)
#define AF_FAMILIES_TEXT_OF(name) #name

#endif
