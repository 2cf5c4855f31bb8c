// The Windows part of replacing a file (bulletin_host.h): a new file is put
// in place by ReplaceFile, which keeps the old file's security, attributes
// and streams for the new one, or moved to a name that has no file yet.
#include <windows.h>

#include "platform/bulletin_host.h"
#include "platform/win32_errors.h"
#include "platform/win32_put_in_place.h"

namespace quillmar::bulletin_host {
namespace {

// Other programs may go on reading and writing the board's files, as they
// could under DOS; delete sharing lets the board replace a file we hold.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int lastError() { return int(GetLastError()); }

HANDLE handleOf(HostFile file) { return reinterpret_cast<HANDLE>(file); }
HostFile fileOf(HANDLE h) { return reinterpret_cast<HostFile>(h); }

// The identity of the disk file open as `h`, and its number of names.
bool identityOf(HANDLE h, FileIdentity* identity, DWORD* links = nullptr) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
    return false;
  *identity = FileIdentity{info.dwVolumeSerialNumber,
                           uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  if (links) *links = info.nNumberOfLinks;
  return true;
}

}  // namespace

const int kNoSpace = ERROR_DISK_FULL;
const int kNameExists = ERROR_FILE_EXISTS;

int failureNumber(int error, const std::string&) { return dosNumberForWin32(DWORD(error)); }

int examineDestination(const std::string& path, Destination* d) {
  // Opening the name for writing, as it stands, is the test that a create
  // would fail: a read-only file or a directory gives 5, a missing
  // directory 3. It changes nothing, and it tells what the name is.
  HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      d->target = path;
      d->replaceable = true;
      return 0;
    }
    return int(error);
  }
  d->exists = true;
  d->opened = fileOf(probe);
  // Devices and pipes are written as they are. A file with more than one
  // name is emptied in place, so that every name shows the new text.
  DWORD links = 0;
  d->identified = identityOf(probe, &d->identity, &links);
  d->replaceable = d->identified && links == 1;
  if (d->replaceable) d->target = path;
  return 0;
}

int openInPlace(const std::string& path, Destination* d, HostFile* file) {
  if (d->opened == kNoFile) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError();
    *file = fileOf(h);
    return 0;
  }
  // The probe is the name open for writing: a disk file is emptied through
  // it, which keeps its attributes, and a device is taken as it is.
  HANDLE h = handleOf(d->opened);
  if (GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h)) return lastError();
  d->opened = kNoFile;
  *file = fileOf(h);
  return 0;
}

void release(Destination* d) {
  if (d->opened != kNoFile) CloseHandle(handleOf(d->opened));
  d->opened = kNoFile;
}

// ReplaceFile keeps the old file's attributes itself; there is nothing to
// fail for `faults`.
int createTemporary(const std::string& temporary, const Destination&, HostFile* file,
                    AttributeFaults*) {
  HANDLE h = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return kNameTaken;
    // A directory that lets us write the file but not add a name to it.
    if (error == ERROR_ACCESS_DENIED) return kInPlaceOnly;
    return int(error);
  }
  *file = fileOf(h);
  return 0;
}

std::string directoryOf(const std::string& path) {
  // "C:" for a name relative to a drive's current directory.
  size_t end = path.find_last_of("\\/");
  if (end == std::string::npos && path.size() >= 2 && path[1] == ':') end = 1;
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

uint64_t uniqueBits() {
  LARGE_INTEGER now = {};
  QueryPerformanceCounter(&now);
  return uint64_t(GetCurrentProcessId()) << 32 ^ uint64_t(now.QuadPart) ^
         GetTickCount64() << 20;
}

int writeAll(HostFile file, const char* data, size_t size, size_t* wrote) {
  HANDLE h = handleOf(file);
  *wrote = 0;
  while (*wrote < size) {
    DWORD n = 0;
    DWORD chunk = size - *wrote > 0x40000000 ? 0x40000000 : DWORD(size - *wrote);
    if (!WriteFile(h, data + *wrote, chunk, &n, nullptr)) return lastError();
    if (n == 0) break;
    *wrote += n;
  }
  return 0;
}

int closeWritten(HostFile file, bool flush) {
  HANDLE h = handleOf(file);
  int error = 0;
  if (flush && !FlushFileBuffers(h)) error = lastError();
  if (!CloseHandle(h) && error == 0) error = lastError();
  return error;
}

int moveOver(const std::string& temporary, const std::string& target, bool replacing) {
  return int(putInPlace(temporary, target, replacing));
}

void removeFile(const std::string& path) { DeleteFileA(path.c_str()); }

void closeFile(HostFile file) { CloseHandle(handleOf(file)); }

bool identify(HostFile file, FileIdentity* identity) {
  return identityOf(handleOf(file), identity);
}

}  // namespace quillmar::bulletin_host
