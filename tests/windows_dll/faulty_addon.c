/* faulty_addon.c: a Windows add-on built to break every rule the table
 * check enforces, so the check is seen to catch each: an entry point
 * decorated as __stdcall (on x86 it is exported as Create@8), an extra
 * export, missing entry points, an import from user32.dll and a thread
 * started. Nothing loads it; only its tables are read. */
#include <windows.h>

static DWORD WINAPI Idle(LPVOID unused) {
  (void)unused;
  return 0;
}

__declspec(dllexport) void get_addon(void* callbacks) { (void)callbacks; }

__declspec(dllexport) int __stdcall Create(void* host, void* props) {
  (void)host;
  (void)props;
  return 3;
}

__declspec(dllexport) void Render(void) {
  MessageBeep(MB_OK);
  HANDLE thread = CreateThread(NULL, 0, Idle, NULL, 0, NULL);
  if (thread != NULL) CloseHandle(thread);
}
