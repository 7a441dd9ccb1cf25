// The file operations of the updater's copy and delete actions alone, for
// scripts/bench-actions.sh: the calls each cannot do without, wide and in the
// extended-length form as the updater makes them, N times, with no window,
// no log and no look at where a path really leads, timed from inside
// (process start-up left out).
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
#include <string>

namespace {

// As the updater names every path: absolute, wide, in the extended-length form.
std::wstring SystemPath(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, &full[0], nullptr);
  full.resize(written);
  return L"\\\\?\\" + full;
}

std::wstring Wide(const char* text) {
  std::wstring wide;
  for (; *text != '\0'; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return wide;
}

// The calls a safe copy cannot do without, as the copy action makes them:
// the destination's folder held (nobody may rename or delete it meanwhile),
// the content read in one small piece into <dest>.copying, made new,
// flushed, then renamed over the destination.
bool CopyOne(const std::wstring& source, const std::wstring& folder, const std::wstring& name) {
  const std::wstring destination = SystemPath(folder + L"\\" + name);
  const std::wstring temporary = destination + L".copying";
  HANDLE parent = CreateFileW(SystemPath(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (parent == INVALID_HANDLE_VALUE) return false;
  HANDLE in = CreateFileW(SystemPath(source).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  HANDLE out = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE;
  char buffer[64 * 1024];
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) ok = false;
    if (!ok || got == 0) break;
    DWORD written = 0;
    if (!WriteFile(out, buffer, got, &written, nullptr) || written != got) ok = false;
  }
  ok = ok && FlushFileBuffers(out);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  ok = ok && MoveFileExW(temporary.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING);
  CloseHandle(parent);
  return ok;
}

// As the delete action does it: the folder, asked for once per run, then the
// file. The files need not exist; the action logs either outcome.
bool DeleteOne(int index) {
  static std::wstring folder;
  if (folder.empty()) {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)) ||
        appData[0] == L'\0')
      return false;
    folder = SystemPath(std::wstring(appData) + L"\\Ostrell Works\\orlith");
  }
  DeleteFileW((folder + L"\\d" + std::to_wstring(index) + L".txt").c_str());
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
    const bool ok =
        copy ? CopyOne(Wide(argv[3]), Wide(argv[4]), L"f" + std::to_wstring(i) + L".txt")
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
