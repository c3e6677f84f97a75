/* Test equipment: the stand-in for the ADB program in Windows test builds. It appends its
 * command line and whether it got a console window to "test-adb-calls.txt" beside itself, then
 * exits with status 0. It never talks to a device. */
#include <windows.h>

int main(void) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/') --length;
  path[length] = L'\0';
  if (length + 20 >= MAX_PATH) return 0;
  lstrcatW(path, L"test-adb-calls.txt");

  HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (log == INVALID_HANDLE_VALUE) return 0;
  const wchar_t* command_line = GetCommandLineW();
  char line[4096];
  int bytes = WideCharToMultiByte(CP_UTF8, 0, command_line, -1, line, sizeof line - 32, NULL, NULL);
  if (bytes > 0) {
    DWORD written;
    WriteFile(log, line, (DWORD)(bytes - 1), &written, NULL);
    const char* window = GetConsoleWindow() == NULL ? "\tno-console-window\r\n" : "\tconsole-window\r\n";
    WriteFile(log, window, (DWORD)lstrlenA(window), &written, NULL);
  }
  CloseHandle(log);
  return 0;
}
