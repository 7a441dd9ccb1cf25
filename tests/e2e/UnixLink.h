#pragma once

#include <string>

namespace tarn_e2e {

// A symbolic link made the Unix way inside the Wine prefix, which Wine's
// programs then meet as a link (Wine 8's CreateSymbolicLinkW returns TRUE and
// makes nothing). The link goes with the object, as a link: never through
// the tests' own folder removal, which would follow it into what it points
// to.
class UnixLink {
 public:
  // Only under Wine, whose kernel32 says where a DOS path lies on the Unix side.
  static bool Supported();

  // `link` (a DOS path whose folder exists, and nothing of the name) made a
  // link to `target` (a DOS path, which need not exist); throws when the
  // link does not lead to a target that exists.
  UnixLink(const std::string& link, const std::string& target);
  ~UnixLink();
  UnixLink(const UnixLink&) = delete;
  UnixLink& operator=(const UnixLink&) = delete;

  const std::string& Path() const { return link_; }
  // Removes the link itself now (a plain file that took its name goes too).
  void Remove();

 private:
  std::string link_;
  bool made_ = false;
};

// Where the system says `path` really is once every link on it is followed
// (GetFinalPathNameByHandleW, without the extended-length prefix); empty when
// it cannot be opened.
std::string RealPath(const std::string& path);

// Whether `path` is a name of its own in its folder, and not a link or a
// name reached through one: what the updater leaves behind after it removed
// a planted link and put its own file there.
bool IsPlainName(const std::string& path);

}  // namespace tarn_e2e
