/*
 * Drives a window's taskbar button through a COM object, using an ole32 loaded at run time.
 * Connect builds up library, COM and object in that order, and Disconnect takes them down in
 * reverse. The list_ pointer is set only when every needed step worked, and the setters test it.
 */
#include "win32/Taskbar.h"

#include <objbase.h>
#include <shobjidl.h>

#include "win32/SystemLibrary.h"

namespace {

// Spelt out rather than taken from libuuid, so that nothing else is linked in.
const CLSID kTaskbarListClass = {
    0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
const IID kTaskbarList3Interface = {
    0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

using CoInitializeExFunction = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoUninitializeFunction = void(WINAPI*)();
using CoCreateInstanceFunction = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);

}  // namespace

void Taskbar::Connect(HWND window) {
  // A repeated call first gives back the earlier object and COM start, so neither is leaked.
  Disconnect();
  window_ = window;
  ole32_.Reset(LoadSystemLibrary(L"ole32.dll"));
  const auto initialize = ole32_.Find<CoInitializeExFunction>("CoInitializeEx");
  const auto create = ole32_.Find<CoCreateInstanceFunction>("CoCreateInstance");
  if (initialize == nullptr || create == nullptr) return;
  // S_FALSE (already started on this thread) also needs its CoUninitialize.
  comStarted_ = SUCCEEDED(initialize(nullptr, COINIT_APARTMENTTHREADED));
  void* list = nullptr;
  // Tried even when COM initialization failed: the thread may already run COM in another mode, and
  // then no CoUninitialize is owed.
  if (FAILED(create(kTaskbarListClass, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3Interface,
                    &list)) ||
      list == nullptr) {
    return;
  }
  list_ = static_cast<ITaskbarList3*>(list);
  // No other method may be used before HrInit succeeds. On failure comStarted_ stays set for
  // Disconnect to balance.
  if (FAILED(list_->HrInit())) {
    list_->Release();
    list_ = nullptr;
  }
}

void Taskbar::Disconnect() {
  // The object must go before COM stops, and COM before its library.
  if (list_ != nullptr) {
    list_->Release();
    list_ = nullptr;
  }
  if (comStarted_) {
    if (const auto uninitialize = ole32_.Find<CoUninitializeFunction>("CoUninitialize"))
      uninitialize();
    comStarted_ = false;
  }
  ole32_.Reset();
}

void Taskbar::SetState(int flags) {
  if (list_ != nullptr) list_->SetProgressState(window_, static_cast<TBPFLAG>(flags));
}

void Taskbar::SetValue(ULONGLONG done, ULONGLONG total) {
  if (list_ != nullptr) list_->SetProgressValue(window_, done, total);
}
