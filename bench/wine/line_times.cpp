// The hook DLL of the whole-update benchmark. The benchmark sets its
// procedure as a desktop-wide WH_CALLWNDPROC hook before it starts the
// updater, so the DLL is in the updater from its first window message on
// (the benchmark then takes the hook off again: every hooked message costs a
// round trip under Wine). There it takes the time at which each log line is
// written to TarnUpdater.log, with its text: the worker writes each line
// there the moment it logs it, before the window has it, so the time is exact
// per line however the window later gathers lines. And it points some of the
// program's calls (its imports, and the user32 functions it binds by hand) at
// timing wrappers: FlushFileBuffers, and the calls by which the worker hands
// lines to the window (PostMessage, SendMessage and the like; only calls from
// threads other than the main one are timed), so that the time the worker
// spends on the window is known, and SendMessageTimeout, by which it asks the
// game to close. The records go to a file when the process ends. Only a
// process given the output variable records: elsewhere (the benchmark, the
// stand-in game) the procedure does nothing. The updater itself knows nothing
// of this.
#include "line_times.h"

#include "tests/support/ProcessImports.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

bool g_enabled = false;
char g_output[MAX_PATH];
DWORD g_mainThread = 0;

// The log file, open since before the DLL came in.
HANDLE g_log = nullptr;
// Written under the lock by whichever thread logs or calls; read once they
// are all gone.
CRITICAL_SECTION g_lock;
std::vector<line_times::Message> g_messages;
std::string g_texts;
std::vector<line_times::Span> g_flushes;
std::vector<line_times::Span> g_windowCalls;
std::vector<line_times::Span> g_closeCalls;

int64_t Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Times one call into `spans`, unless the main thread makes it.
class Timed {
 public:
  explicit Timed(std::vector<line_times::Span>& spans)
      : spans_(GetCurrentThreadId() == g_mainThread ? nullptr : &spans), begin_(Now()) {}
  ~Timed() {
    if (!spans_) return;
    const int64_t end = Now();
    EnterCriticalSection(&g_lock);
    spans_->push_back({begin_, end});
    LeaveCriticalSection(&g_lock);
  }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  std::vector<line_times::Span>* spans_;
  int64_t begin_;
};

// The program's file calls, counted and timed per function: where the time
// of a step goes between its log lines. The wrappers keep each function's
// own signature.
#define TARN_FILE_CALLS(X)                                                                       \
  X(HANDLE, CreateFileW,                                                                         \
    (LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g),          \
    (a, b, c, d, e, f, g))                                                                       \
  X(DWORD, GetFinalPathNameByHandleW, (HANDLE a, LPWSTR b, DWORD c, DWORD d), (a, b, c, d))      \
  X(DWORD, GetFileAttributesW, (LPCWSTR a), (a))                                                 \
  X(BOOL, GetFileAttributesExW, (LPCWSTR a, GET_FILEEX_INFO_LEVELS b, LPVOID c), (a, b, c))      \
  X(BOOL, GetFileInformationByHandleEx, (HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d), \
    (a, b, c, d))                                                                                \
  X(BOOL, SetFileInformationByHandle, (HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d),  \
    (a, b, c, d))                                                                                \
  X(BOOL, MoveFileExW, (LPCWSTR a, LPCWSTR b, DWORD c), (a, b, c))                               \
  X(BOOL, MoveFileExA, (LPCSTR a, LPCSTR b, DWORD c), (a, b, c))                                 \
  X(BOOL, DeleteFileW, (LPCWSTR a), (a))                                                         \
  X(BOOL, CreateDirectoryW, (LPCWSTR a, LPSECURITY_ATTRIBUTES b), (a, b))                        \
  X(DWORD, GetFullPathNameW, (LPCWSTR a, DWORD b, LPWSTR c, LPWSTR* d), (a, b, c, d))            \
  X(BOOL, ReadFile, (HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))   \
  X(BOOL, WriteFile, (HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e)) \
  X(BOOL, CloseHandle, (HANDLE a), (a))

enum CallIndex {
#define TARN_CALL_INDEX(ret, name, params, args) k##name,
  TARN_FILE_CALLS(TARN_CALL_INDEX) kCallCount
};
line_times::CallTotal g_calls[kCallCount];

// Counts one call into its total, unless the main thread makes it.
class Counted {
 public:
  explicit Counted(CallIndex index)
      : index_(GetCurrentThreadId() == g_mainThread ? kCallCount : index), begin_(Now()) {}
  ~Counted() {
    if (index_ == kCallCount) return;
    const int64_t end = Now();
    EnterCriticalSection(&g_lock);
    ++g_calls[index_].count;
    g_calls[index_].ticks += end - begin_;
    LeaveCriticalSection(&g_lock);
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  CallIndex index_;
  int64_t begin_;
};

#define TARN_COUNTED(ret, name, params, args) \
  decltype(&name) g_##name;                   \
  ret WINAPI Counted##name params {           \
    const Counted counted(k##name);           \
    return g_##name args;                     \
  }
TARN_FILE_CALLS(TARN_COUNTED)

decltype(&FlushFileBuffers) g_flush;
decltype(&PostMessageW) g_postW;
decltype(&SendMessageA) g_sendA;
decltype(&SendMessageW) g_sendW;
decltype(&SendDlgItemMessageA) g_sendDlgItemA;
decltype(&GetWindowTextLengthA) g_textLengthA;
decltype(&GetWindowTextA) g_textA;
decltype(&SetWindowTextA) g_setTextA;
decltype(&SendMessageTimeoutA) g_sendTimeoutA;
decltype(&SendMessageTimeoutW) g_sendTimeoutW;

BOOL WINAPI TimedFlush(HANDLE file) {
  const Timed timed(g_flushes);
  return g_flush(file);
}
BOOL WINAPI TimedPostW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const Timed timed(g_windowCalls);
  return g_postW(window, message, wParam, lParam);
}
LRESULT WINAPI TimedSendA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const Timed timed(g_windowCalls);
  return g_sendA(window, message, wParam, lParam);
}
LRESULT WINAPI TimedSendW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const Timed timed(g_windowCalls);
  return g_sendW(window, message, wParam, lParam);
}
LRESULT WINAPI TimedSendDlgItemA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  const Timed timed(g_windowCalls);
  return g_sendDlgItemA(dialog, id, message, wParam, lParam);
}
int WINAPI TimedTextLengthA(HWND window) {
  const Timed timed(g_windowCalls);
  return g_textLengthA(window);
}
int WINAPI TimedTextA(HWND window, LPSTR text, int size) {
  const Timed timed(g_windowCalls);
  return g_textA(window, text, size);
}
BOOL WINAPI TimedSetTextA(HWND window, LPCSTR text) {
  const Timed timed(g_windowCalls);
  return g_setTextA(window, text);
}

LRESULT WINAPI TimedSendTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                 UINT flags, UINT timeout, PDWORD_PTR result) {
  const Timed timed(g_closeCalls);
  return g_sendTimeoutA(window, message, wParam, lParam, flags, timeout, result);
}
LRESULT WINAPI TimedSendTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                 UINT flags, UINT timeout, PDWORD_PTR result) {
  const Timed timed(g_closeCalls);
  return g_sendTimeoutW(window, message, wParam, lParam, flags, timeout, result);
}

// A write to the log file is a line logged: its time and text are kept.
BOOL WINAPI LoggedWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped) {
  if (file == g_log && size > 0) {
    const int64_t now = Now();
    EnterCriticalSection(&g_lock);
    g_messages.push_back({now, static_cast<uint32_t>(size)});
    g_texts.append(static_cast<const char*>(data), size);
    LeaveCriticalSection(&g_lock);
  }
  return CountedWriteFile(file, data, size, written, overlapped);
}

struct Wrap {
  const char* dll;
  const char* name;
  void* wrapper;
  void** original;
};

template <typename T>
Wrap Entry(const char* dll, const char* name, T wrapper, T& original) {
  return {dll, name, reinterpret_cast<void*>(wrapper), reinterpret_cast<void**>(&original)};
}

// Points the program's slots holding `real` at `wrapper`: the updater binds
// user32 by hand into slots of its own data (win32/LateUser32.cpp) rather
// than importing it, so its calls go through pointers to user32's functions
// kept in its writable sections.
void WrapBoundSlots(BYTE* base, const IMAGE_NT_HEADERS* nt, void* real, void* wrapper) {
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (!(section->Characteristics & IMAGE_SCN_MEM_WRITE)) continue;
    auto* slots = reinterpret_cast<void**>(base + section->VirtualAddress);
    const size_t count = section->Misc.VirtualSize / sizeof(void*);
    for (size_t j = 0; j < count; ++j)
      if (slots[j] == real) slots[j] = wrapper;
  }
}

// Points the program's imports in `wraps` at their wrappers.
void WrapImports() {
  Wrap wraps[] = {
      Entry("kernel32.dll", "FlushFileBuffers", &TimedFlush, g_flush),
      Entry("user32.dll", "PostMessageW", &TimedPostW, g_postW),
      Entry("user32.dll", "SendMessageA", &TimedSendA, g_sendA),
      Entry("user32.dll", "SendMessageW", &TimedSendW, g_sendW),
      Entry("user32.dll", "SendDlgItemMessageA", &TimedSendDlgItemA, g_sendDlgItemA),
      Entry("user32.dll", "GetWindowTextLengthA", &TimedTextLengthA, g_textLengthA),
      Entry("user32.dll", "GetWindowTextA", &TimedTextA, g_textA),
      Entry("user32.dll", "SetWindowTextA", &TimedSetTextA, g_setTextA),
      Entry("user32.dll", "SendMessageTimeoutA", &TimedSendTimeoutA, g_sendTimeoutA),
      Entry("user32.dll", "SendMessageTimeoutW", &TimedSendTimeoutW, g_sendTimeoutW),
#define TARN_CALL_ENTRY(ret, name, params, args) Entry("kernel32.dll", #name, &Counted##name, g_##name),
      TARN_FILE_CALLS(TARN_CALL_ENTRY)
  };
  for (Wrap& wrap : wraps)
    if (std::strcmp(wrap.name, "WriteFile") == 0) wrap.wrapper = reinterpret_cast<void*>(&LoggedWriteFile);
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  for (const Wrap& wrap : wraps) {
    const HMODULE dll = GetModuleHandleA(wrap.dll);
    void* real = dll ? reinterpret_cast<void*>(GetProcAddress(dll, wrap.name)) : nullptr;
    if (real == nullptr) continue;
    *wrap.original = real;
    WrapBoundSlots(base, nt, real, wrap.wrapper);
    if (void* imported = process_imports::WrapImport(wrap.dll, wrap.name, wrap.wrapper))
      *wrap.original = imported;
  }
}

void WriteRecords() {
  HANDLE file = CreateFileA(g_output, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const line_times::Header header{line_times::kMagic,
                                  static_cast<uint32_t>(g_messages.size()),
                                  static_cast<uint32_t>(g_flushes.size()),
                                  static_cast<uint32_t>(g_windowCalls.size()),
                                  static_cast<uint32_t>(g_closeCalls.size()),
                                  kCallCount,
                                  frequency.QuadPart};
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  size_t offset = 0;
  for (const line_times::Message& message : g_messages) {
    bytes.append(reinterpret_cast<const char*>(&message), sizeof message);
    bytes.append(g_texts, offset, message.length);
    offset += message.length;
  }
  for (const auto* spans : {&g_flushes, &g_windowCalls, &g_closeCalls})
    for (const line_times::Span& span : *spans)
      bytes.append(reinterpret_cast<const char*>(&span), sizeof span);
  bytes.append(reinterpret_cast<const char*>(g_calls), sizeof g_calls);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

// CallNextHookEx is left out on purpose: under Wine it is one more round trip
// to the wineserver for every message of every hooked thread, and no other
// hook is set on the benchmark's desktop.
// Only brings the DLL in. CallNextHookEx is left out on purpose: under Wine
// it is one more round trip to the wineserver for every message of every
// hooked thread, and no other hook is set on the benchmark's desktop.
extern "C" __declspec(dllexport) LRESULT CALLBACK LineTimesCallProc(int, WPARAM, LPARAM) {
  return 0;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    const DWORD length =
        GetEnvironmentVariableA(line_times::kOutputVariable, g_output, sizeof g_output);
    g_enabled = length > 0 && length < sizeof g_output;
    if (g_enabled) {
      // The first hooked message loads the DLL, and the main thread, which
      // creates the window before any other thread exists, is the first to
      // get one.
      g_mainThread = GetCurrentThreadId();
      InitializeCriticalSection(&g_lock);
      g_log = process_imports::FindOpenFile(L"\\TarnUpdater.log");
      // Kept to the end of the process whatever unloads hook modules, so
      // that no record is lost; the records are written then.
      HMODULE self = nullptr;
      GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCSTR>(&LineTimesCallProc), &self);
      g_messages.reserve(1 << 16);
      g_texts.reserve(8 << 20);
      g_flushes.reserve(1 << 14);
      g_windowCalls.reserve(1 << 16);
      g_closeCalls.reserve(16);
#define TARN_CALL_NAME(ret, function, params, args) \
  lstrcpynA(g_calls[k##function].name, #function, sizeof g_calls[k##function].name);
      TARN_FILE_CALLS(TARN_CALL_NAME)
      WrapImports();
    }
  } else if (reason == DLL_PROCESS_DETACH && g_enabled) {
    WriteRecords();
  }
  return TRUE;
}
