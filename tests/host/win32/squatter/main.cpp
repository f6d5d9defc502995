// A program of another account that takes the hand-over pipe's name before the instance
// does, and writes down everything a client sends it.
//   pipe_squatter <pipe name> <record file> <connections>
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void record(const wchar_t* path, const char* bytes, DWORD size) {
  HANDLE file =
      CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes, size, &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  HANDLE pipe = CreateNamedPipeW(argv[1], PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 3;
  for (int served = 0, count = int(std::wcstol(argv[3], nullptr, 10)); served < count; ++served) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 4;
    char bytes[4096];
    DWORD read = 0;
    const BOOL got = ReadFile(pipe, bytes, sizeof bytes, &read, nullptr);
    record(argv[2], bytes, got ? read : 0);
    if (got) {
      DWORD written = 0;
      WriteFile(pipe, "ok", 2, &written, nullptr);
      // Until the client closes its end.
      while (ReadFile(pipe, bytes, sizeof bytes, &read, nullptr)) {
      }
    }
    DisconnectNamedPipe(pipe);
  }
  CloseHandle(pipe);
  return 0;
}
