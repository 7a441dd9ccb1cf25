#pragma once

#include <cstdint>
#include <string>

namespace tarn_e2e {

// One test's world: a game installation the registry points at, and the
// folder the updater ships in (a fresh copy of TarnUpdater.exe beside the
// update script and shipped files the test writes), plus an unrelated folder
// to start the updater from. Everything lives under one folder in %TEMP% and
// is removed, and the registry value restored, when the object goes.
// `installParent`, when given, is a folder elsewhere (another drive) that the
// install folder goes under in place of Root(); it is removed as well.
// `installLeaf` is the install folder's path below that (folders made).
class Installation {
 public:
  static constexpr const char* kRegistryKey = "SOFTWARE\\Sandvale\\Orlith";
  static constexpr const char* kRegistryValue = "InstallPath";

  explicit Installation(const std::string& updaterExe,
                        const std::string& installParent = std::string(),
                        const std::string& installLeaf = "Orlith");
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& Root() const { return root_; }
  const std::string& InstallDir() const { return installDir_; }
  const std::string& ShippedDir() const { return shippedDir_; }
  // Neither the install nor the shipped folder: where the updater is started.
  const std::string& ElsewhereDir() const { return elsewhereDir_; }
  // The updater copy in the shipped folder.
  const std::string& UpdaterExe() const { return updaterExe_; }

  // The update script beside the updater, written byte for byte.
  void WriteScript(const std::string& xml);
  const std::string& Script() const { return script_; }
  void WriteShipped(const std::string& relativePath, const std::string& content) const;
  void WriteInstalled(const std::string& relativePath, const std::string& content) const;
  std::string InstalledPath(const std::string& relativePath) const;
  std::string ShippedPath(const std::string& relativePath) const;

  // Points the registry value at `path` (the install folder by default), a
  // REG_SZ unless `type` says otherwise.
  static void SetInstallPath(const std::string& path, uint32_t type = 1 /* REG_SZ */);
  // The value exactly as given (UTF-16 for text): any type, with or without
  // its terminator.
  static void SetInstallPathValue(const void* data, uint32_t size, uint32_t type);
  static void RemoveInstallPath();
  // The release an earlier run recorded beside InstallPath (Release,
  // ReleaseOrder); each Installation starts and ends with none, and with no
  // record of a run under way (UpdateRun).
  static void SetRecordedRelease(const std::string& name, uint32_t order);
  // ReleaseOrder as raw data of any type, for values no updater wrote.
  static void SetRecordedOrderValue(const void* data, uint32_t size, uint32_t type);
  // False when there is none; `order` only when it is a REG_DWORD.
  static bool RecordedRelease(std::string& name, uint32_t& order);
  static void RemoveRecordedRelease();

  // The game's folder under the user's application data, as the updater's
  // delete action sees it: CSIDL_APPDATA\Ostrell Works\orlith (created, and
  // removed when the program ends if the tests left it empty).
  static std::string AppDataGameDir();
  // A file name no other test run uses, for files outside Root().
  std::string UniqueName(const std::string& stem) const;

 private:
  std::string root_;
  std::string installDir_;
  std::string shippedDir_;
  std::string elsewhereDir_;
  std::string installRoot_;  // the install folder's own tree outside root_, if any
  std::string updaterExe_;
  std::string script_;
  bool hadValue_ = false;
  std::string savedValue_;
};

// File helpers shared by the tests. Paths are UTF-8, of any length.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
void MakeDirectories(const std::string& path);
void RemoveTree(const std::string& path);
// Every file and folder under `from`, copied to `to` (made as needed).
void CopyTree(const std::string& from, const std::string& to);

// Under Wine, a Unix symbolic link at `link` to `target` (both Windows
// paths), which Wine's programs see as a link (a linked folder shows as a
// reparse point, a linked file does not). False where there is no Unix side.
// Such a link must go through RemoveUnixLink: deleted through a Windows
// call, Wine deletes what it points at.
bool MakeUnixLink(const std::string& link, const std::string& target);
void RemoveUnixLink(const std::string& link);
// Whether a Unix symbolic link stands at `path` (false where there is no Unix side).
bool IsUnixLink(const std::string& path);

}  // namespace tarn_e2e
