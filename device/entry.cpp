// The entry routine accepts every notification and does nothing else: the
// state is zero from the loader, and no attach or detach may touch it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
