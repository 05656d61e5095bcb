// The device library's exports: both families, with nothing before a call.
#define AF_BEFORE_CALL(export)
#include "device/exported_families.inc"
