/*
 * Ties Win32 handles, registry keys, modules and critical sections to C++ scopes. The handle, key
 * and module owners start empty and release through Reset, which their destructors call. Copying
 * is disabled throughout, since two owners would release the same resource twice.
 */
#pragma once

#include <windows.h>

#include <cstdio>

// Owners that release what they hold on every path out of a scope.

class UniqueHandle {
 public:
  UniqueHandle() = default;
  // Makes no system call, so GetLastError still describes the call that created the handle;
  // WinMain relies on this for its mutex.
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE Get() const { return handle_; }
  // Win32 has two failure values: CreateMutex returns null, CreateFile INVALID_HANDLE_VALUE.
  // Neither may be closed.
  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Closes the old handle before storing the new one, so it must not be given the handle it
  // already holds.
  void Reset(HANDLE handle = nullptr) {
    if (Valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

class UniqueHkey {
 public:
  UniqueHkey() = default;
  ~UniqueHkey() { Reset(); }
  UniqueHkey(const UniqueHkey&) = delete;
  UniqueHkey& operator=(const UniqueHkey&) = delete;

  HKEY Get() const { return key_; }
  // For calls that return a key through a pointer. The key held before is closed first, or it
  // would be overwritten and leak.
  HKEY* Receive() {
    Reset();
    return &key_;
  }
  void Reset() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

// A DLL loaded at run time, freed when the owner goes.
class UniqueModule {
 public:
  UniqueModule() = default;
  explicit UniqueModule(HMODULE module) : module_(module) {}
  ~UniqueModule() { Reset(); }
  UniqueModule(const UniqueModule&) = delete;
  UniqueModule& operator=(const UniqueModule&) = delete;

  HMODULE Get() const { return module_; }
  void Reset(HMODULE module = nullptr) {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = module;
  }
  // A function of the module, or null (also when the module is missing).
  template <typename Function>
  Function Find(const char* name) const {
    // The caller's Function must match the real signature and calling convention, as the cast
    // checks neither. The pointer is good only while the module stays loaded.
    return module_ != nullptr ? reinterpret_cast<Function>(
                                    reinterpret_cast<void*>(GetProcAddress(module_, name)))
                              : nullptr;
  }

 private:
  HMODULE module_ = nullptr;
};

// A critical section, and a scope that holds it.
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&section_); }
  ~CriticalSection() { DeleteCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// Locks for its own lifetime, early returns included. It keeps a reference, so the section must
// outlive it.
class Held {
 public:
  explicit Held(CriticalSection& section) : section_(section) { section_.Enter(); }
  ~Held() { section_.Leave(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  CriticalSection& section_;
};
