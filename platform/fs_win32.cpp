// File name resolution on Windows: the node's backslash paths are native and
// the file system already matches names without regard to case.
#include <string>
#include <string_view>

std::string FS_nativeImpl(std::string_view nodePath) {
  std::string p(nodePath);
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// NTFS permissions are inherited from the working directory; the node's
// private files get no further treatment here.
void FS_makePrivateImpl(const std::string&) {}
