/* Test equipment: the stand-in for the ADB program in Windows test builds. It appends its
 * command line and whether it got a console window to "test-adb-calls.txt" beside itself, then
 * exits with status 0. It never talks to a device.
 *
 * "adb.exe -P PORT test-server [stubborn]" instead stands in for a server an earlier run left
 * running from the tool folder: it listens on 127.0.0.1:PORT, fails every request but
 * "host:kill", which it answers with OKAY and ends; "stubborn" makes it ignore the first one. */
#include <windows.h>
#include <winsock2.h>

#include <stdlib.h>
#include <string.h>

static void log_call(void) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/') --length;
  path[length] = L'\0';
  if (length + 20 >= MAX_PATH) return;
  lstrcatW(path, L"test-adb-calls.txt");

  HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (log == INVALID_HANDLE_VALUE) return;
  const wchar_t* command_line = GetCommandLineW();
  char line[4096];
  int bytes = WideCharToMultiByte(CP_UTF8, 0, command_line, -1, line, sizeof line - 32, NULL, NULL);
  if (bytes > 0) {
    DWORD written;
    WriteFile(log, line, (DWORD)(bytes - 1), &written, NULL);
    const char* window =
        GetConsoleWindow() == NULL ? "\tno-console-window\r\n" : "\tconsole-window\r\n";
    WriteFile(log, window, (DWORD)lstrlenA(window), &written, NULL);
  }
  CloseHandle(log);
}

/* Reads exactly `size` bytes; 0 when the peer closed or failed first. */
static int read_exact(SOCKET peer, char* buffer, int size) {
  for (int done = 0; done < size;) {
    int n = recv(peer, buffer + done, size - done, 0);
    if (n <= 0) return 0;
    done += n;
  }
  return 1;
}

static int serve(int port, int kills_to_ignore) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((u_short)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener == INVALID_SOCKET ||
      bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 8) != 0) {
    return 1;
  }
  for (;;) {
    SOCKET peer = accept(listener, NULL, NULL);
    if (peer == INVALID_SOCKET) return 1;
    char header[5] = {0};
    char request[65] = {0};
    if (read_exact(peer, header, 4)) {
      long length = strtol(header, NULL, 16);
      if (length > 0 && length < (long)sizeof request && read_exact(peer, request, (int)length)) {
        if (strcmp(request, "host:kill") == 0) {
          send(peer, "OKAY", 4, 0);
          if (kills_to_ignore-- <= 0) ExitProcess(0);
        } else {
          send(peer, "FAIL0007unknown", 15, 0);
        }
      }
    }
    closesocket(peer);
  }
}

int main(int argc, char** argv) {
  log_call();
  if (argc >= 4 && strcmp(argv[1], "-P") == 0 && strcmp(argv[3], "test-server") == 0) {
    return serve(atoi(argv[2]), argc >= 5 && strcmp(argv[4], "stubborn") == 0 ? 1 : 0);
  }
  return 0;
}
