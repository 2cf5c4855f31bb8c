// Extended attributes and POSIX ACLs of test files, through the C API alone
// (no acl or attr tools): an ACL is the attribute system.posix_acl_access
// in the kernel's own layout.
#ifndef QUILLMAR_TESTING_FILE_ATTRIBUTES_H_
#define QUILLMAR_TESTING_FILE_ATTRIBUTES_H_

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace quillmar {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// The attribute value of an ACL that gives the owner rw, user `user` rw,
// the group r and others r (as `setfacl -m u:USER:rw` on a 0644 file).
inline std::string aclGrantingUser(uint32_t user) {
  auto put16 = [](std::string& s, uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); };
  auto put32 = [&put16](std::string& s, uint32_t v) { put16(s, uint16_t(v)), put16(s, uint16_t(v >> 16)); };
  std::string acl;
  put32(acl, 2);  // the layout's version
  struct Entry { uint16_t tag, perm; uint32_t id; } entries[] = {
      {0x01, 6, 0xFFFFFFFF},  // owner
      {0x02, 6, user},        // the named user
      {0x04, 4, 0xFFFFFFFF},  // group
      {0x10, 6, 0xFFFFFFFF},  // mask
      {0x20, 4, 0xFFFFFFFF},  // others
  };
  for (const Entry& e : entries) put16(acl, e.tag), put16(acl, e.perm), put32(acl, e.id);
  return acl;
}

// Sets attribute `name` of `path`; returns 0 or errno.
inline int setAttribute(const std::string& path, const char* name, const std::string& value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

// Every extended attribute of `path` with its value.
inline std::map<std::string, std::string> attributesOf(const std::string& path) {
  std::map<std::string, std::string> all;
  char names[65536];
  ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1) {
    char value[65536];
    ssize_t length = ::getxattr(path.c_str(), names + at, value, sizeof value);
    if (length >= 0) all[names + at] = std::string(value, size_t(length));
  }
  return all;
}

// Why the file system of `path` (an existing file) takes no ACL and no user
// attribute, or "" when it takes both. The file keeps neither.
inline std::string attributesRefusedAt(const std::string& path) {
  if (int e = setAttribute(path, kAccessAcl, aclGrantingUser(1234)))
    return "the file system takes no POSIX ACL: " + std::string(std::strerror(e));
  if (int e = setAttribute(path, "user.quillmar", "x"))
    return "the file system takes no user attribute: " + std::string(std::strerror(e));
  ::removexattr(path.c_str(), kAccessAcl);
  ::removexattr(path.c_str(), "user.quillmar");
  return std::string();
}

}  // namespace quillmar

#endif  // QUILLMAR_TESTING_FILE_ATTRIBUTES_H_
