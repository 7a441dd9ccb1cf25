// The file operations of the updater's copy and delete actions alone, for
// scripts/bench-actions.sh: the same calls in the same order, N times, with
// no window and no log, timed from inside (process start-up left out).
//
//   action-fileops.exe copy N SOURCE FOLDER   copies SOURCE to FOLDER\fI.txt, I = 1..N
//   action-fileops.exe delete N               deletes Ostrell Works\orlith\dI.txt in
//                                             the application-data folder, I = 1..N
//
// Prints "seconds S" and exits 0; 1 when a call that the action needs failed.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr DWORD kCopyChunk = 1 << 20;

// As the copy action does it: the content into <dest>.copying, read in
// 1 MiB pieces, flushed, then renamed over the destination.
bool CopyOne(const char* source, const std::string& destination) {
  const std::string temporary = destination + ".copying";
  HANDLE in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  HANDLE out = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return false;
  }
  const std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.get(), kCopyChunk, &got, nullptr)) ok = false;
    if (!ok || got == 0) break;
    DWORD written = 0;
    if (!WriteFile(out, buffer.get(), got, &written, nullptr) || written != got) ok = false;
  }
  ok = ok && FlushFileBuffers(out);
  CloseHandle(out);
  CloseHandle(in);
  return ok && MoveFileExA(temporary.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// As the delete action does it: the folder asked for each time. The files
// need not exist; the action logs either outcome.
bool DeleteOne(int index) {
  char appData[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)) ||
      appData[0] == '\0')
    return false;
  const std::string path =
      std::string(appData) + "\\Ostrell Works\\orlith\\d" + std::to_string(index) + ".txt";
  DeleteFileA(path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool copy = argc == 5 && std::string(argv[1]) == "copy";
  const bool remove = argc == 3 && std::string(argv[1]) == "delete";
  const int count = argc >= 3 ? std::atoi(argv[2]) : 0;
  if ((!copy && !remove) || count <= 0) {
    std::fprintf(stderr,
                 "usage: action-fileops.exe copy N SOURCE FOLDER | action-fileops.exe delete N\n");
    return 2;
  }
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  for (int i = 1; i <= count; ++i) {
    const bool ok = copy ? CopyOne(argv[3], std::string(argv[4]) + "\\f" + std::to_string(i) +
                                                ".txt")
                         : DeleteOne(i);
    if (!ok) {
      std::fprintf(stderr, "action-fileops: operation %d failed (error %lu)\n", i,
                   static_cast<unsigned long>(GetLastError()));
      return 1;
    }
  }
  QueryPerformanceCounter(&end);
  std::printf("seconds %.6f\n",
              static_cast<double>(end.QuadPart - begin.QuadPart) / frequency.QuadPart);
  return 0;
}
