/*
 * Makes a symbolic link for one test, takes it away again, and tells where a path really leads.
 * The constructor refuses a name already in use, makes the link, then compares both ends through
 * RealPath. Removal runs through Remove, called early by a test or else by the destructor.
 * IsPlainName builds on RealPath too, comparing a path's resolved name with the one its folder
 * would give it.
 */
#include "UnixLink.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

#include "tests/support/WideNames.h"

#include "GameData.h"
#include "Handle.h"
#include "Installation.h"

namespace tarn_e2e {

namespace {

// A path with no backslash comes back whole.
std::string ParentOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// Whether anything, even a link leading nowhere, stands at `path`: the
// folder's listing shows the name.
bool NameStands(const std::string& path) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(LongName(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

bool UnixLink::Supported() {
  return UnderWine() && GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                       "wine_get_unix_file_name") != nullptr;
}

UnixLink::UnixLink(const std::string& link, const std::string& target) : link_(link) {
  if (NameStands(link)) throw std::runtime_error(link + " is there already");
  made_ = true;
  if (!MakeUnixLink(link, target)) throw std::runtime_error("no link made at " + link);
  // A link to nothing is not seen from this side at all.
  const std::string real = RealPath(target);
  // An empty real path means the target cannot be opened, so a link to nothing passes unchecked.
  if (!real.empty() && RealPath(link) != real)
    throw std::runtime_error("no link from " + link + " to " + target);
}

UnixLink::~UnixLink() {
  try {
    Remove();
  } catch (const std::exception&) {
    // A destructor does not throw; a link that stays shows in the next test.
  }
}

void UnixLink::Remove() {
  if (!made_) return;
  // Cleared before the removal, so the destructor does not try again after an early Remove, even
  // one that threw.
  made_ = false;
  RemoveUnixLink(link_);
}

std::string RealPath(const std::string& path) {
  // Asking for attributes alone and sharing everything keeps this open from getting in the way of
  // other users of the file; backup semantics are needed to open a folder.
  Handle file(CreateFileW(LongName(path).c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::string();
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetFinalPathNameByHandleW(file.Get(), buffer.data(),
                                                 static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // With too small a buffer the call returns the size it needs, not a length written.
  if (length == 0 || length >= buffer.size()) return std::string();
  std::wstring real(buffer.data(), length);
  // Tested first, as it also begins with the shorter prefix: \\?\UNC\server\share keeps
  // \server\share from position 7 and gains one backslash, giving \\server\share.
  if (real.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    real = L"\\" + real.substr(7);
  else if (real.compare(0, 4, L"\\\\?\\") == 0)
    real = real.substr(4);
  return Utf8Name(real);
}

bool IsPlainName(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(LongName(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  // Links above the last name are followed on both sides, so they make no difference. If
  // C:\game\a.dat leads to C:\other\b.dat, the expected C:\game\a.dat does not match.
  const std::string real = RealPath(path), parent = RealPath(ParentOf(path));
  const std::string expected = parent + path.substr(path.find_last_of('\\'));
  // Case is ignored, since the resolved name carries the spelling on disk and the caller's may
  // differ.
  return !real.empty() && !parent.empty() &&
         CompareStringOrdinal(WideName(real).c_str(), -1, WideName(expected).c_str(), -1, TRUE) ==
             CSTR_EQUAL;
}

}  // namespace tarn_e2e
