// Load-time entry of each Windows DLL. The libraries keep no state, so there
// is nothing to set up or tear down: it reports success at once. One source
// for both DLLs, compiled into each by kestrel_windows_dll: it is the
// platform's load hook, not solver code, so the libraries still share none.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
