// The Windows part of replacing a file (bulletin_host.h): a new file is put
// in place by ReplaceFile, which keeps the old file's security, attributes
// and streams for the new one, or moved to a name that has no file yet.
//
// The temporary is marked for deletion while it is written, so that the
// system removes it when a run ends without putting it in place, killed or
// not; the mark is cleared only just before the move. It is opened without
// delete sharing, so that nobody removes it from under a live run, and it
// carries the name that proves it ours (temporary_names.h), so that a later
// run removes one that a lost power left.
#include <windows.h>

#include <vector>

#include "platform/bulletin_host.h"
#include "platform/temporary_names.h"
#include "platform/win32_errors.h"
#include "platform/win32_host_calls.h"
#include "platform/win32_put_in_place.h"

namespace quillmar::bulletin_host {
namespace {

// Other programs may go on reading and writing the board's files, as they
// could under DOS; delete sharing lets the board replace a file we hold.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kMaxNameAttempts = 100;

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

// Opens `path` for reading and writing where it may be read, else for
// writing only: the bytes a rewrite in place overwrites are read first.
HANDLE openForRewrite(const std::string& path, DWORD disposition) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  return h;
}

// Marks the file open as `h` (with delete access) to be removed when its
// last handle closes, or clears the mark.
bool markForDeletion(const HostCalls& calls, HANDLE h, bool remove) {
  FILE_DISPOSITION_INFO info = {};
  info.DeleteFile = remove;
  return calls.setFileInformation(h, FileDispositionInfo, &info, sizeof info);
}

// Gives the file open as `h` the name `path`, unless a file has it.
bool renameTo(const HostCalls& calls, HANDLE h, const std::string& path) {
  std::string full = fullPath(path);
  int wide = MultiByteToWideChar(CP_ACP, 0, full.c_str(), int(full.size()), nullptr, 0);
  if (wide <= 0) return false;
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + size_t(wide) * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(wide) * sizeof(WCHAR);
  MultiByteToWideChar(CP_ACP, 0, full.c_str(), int(full.size()), info->FileName, wide);
  return calls.setFileInformation(h, FileRenameInfo, info, DWORD(buffer.size()));
}

const HostCalls kRealCalls = {CreateFileA,  WriteFile,    FlushFileBuffers,
                              SetFileInformationByHandle, ReplaceFileA, MoveFileExA};

}  // namespace

const HostCalls& realCalls() { return kRealCalls; }

const int kNoSpace = ERROR_DISK_FULL;
const int kNameExists = ERROR_FILE_EXISTS;

int failureNumber(int error, const std::string&) { return dosNumberForWin32(DWORD(error)); }

int examineDestination(const std::string& path, Destination* d) {
  // Opening the name for writing, as it stands, is the test that a create
  // would fail: a read-only file or a directory gives 5, a missing
  // directory 3. It changes nothing, and it tells what the name is.
  HANDLE probe = openForRewrite(path, OPEN_EXISTING);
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
  // name is rewritten in place, so that every name shows the new text.
  DWORD links = 0;
  d->identified = identityOf(probe, &d->identity, &links);
  d->replaceable = d->identified && links == 1;
  if (d->replaceable) d->target = path;
  return 0;
}

int openInPlace(const std::string& path, Destination* d, HostFile* file) {
  // The probe is the name open for writing, and a disk file is rewritten
  // through it, which keeps its attributes; a device is taken as it is.
  // Nothing is emptied: the old text stays until the new one fits.
  if (d->opened == kNoFile) {
    HANDLE h = openForRewrite(path, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return lastError();
    *file = fileOf(h);
    return 0;
  }
  *file = d->opened;
  d->opened = kNoFile;
  return 0;
}

void release(Destination* d) {
  if (d->opened != kNoFile) CloseHandle(handleOf(d->opened));
  d->opened = kNoFile;
}

void removeLeftovers(const std::string& directory) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((directory + "QM*.TMP").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!isTemporaryName(found.cFileName)) continue;
    // A live run's temporary does not open with delete access: it shares
    // no deletion, and its mark keeps it from being opened at all.
    std::string path = directory + found.cFileName;
    HANDLE h = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    FileIdentity identity;
    if (identityOf(h, &identity) && temporaryNameOf(identity) == found.cFileName)
      markForDeletion(kRealCalls, h, true);
    CloseHandle(h);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

int createTemporary(const HostCalls& calls, const Destination& d, HostFile* file,
                    std::string* temporary) {
  // ReplaceFile keeps the old file's attributes itself: nothing here can
  // send the file to a rewrite in place but a directory that takes no name.
  std::string directory = directoryOf(d.target);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string name = directory + freshTemporaryName(uniqueBits());
    HANDLE h = calls.createFile(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      // A directory that lets us write the file but not add a name to it.
      if (error == ERROR_ACCESS_DENIED) return kInPlaceOnly;
      return int(error);
    }
    // Where either step is not to be had, the file is still written and
    // put in place; it only may be left behind.
    FileIdentity identity;
    if (identityOf(h, &identity)) {
      std::string ours = directory + temporaryNameOf(identity);
      if (renameTo(calls, h, ours)) name = ours;
    }
    markForDeletion(calls, h, true);
    *file = fileOf(h);
    *temporary = name;
    return 0;
  }
  return ERROR_FILE_EXISTS;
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

int writeAll(const HostCalls& calls, HostFile file, const char* data, size_t size,
             size_t* wrote) {
  HANDLE h = handleOf(file);
  *wrote = 0;
  while (*wrote < size) {
    DWORD n = 0;
    DWORD chunk = size - *wrote > 0x40000000 ? 0x40000000 : DWORD(size - *wrote);
    if (!calls.writeFile(h, data + *wrote, chunk, &n, nullptr)) return lastError();
    if (n == 0) break;
    *wrote += n;
  }
  return 0;
}

int flush(const HostCalls& calls, HostFile file) {
  return calls.flushFileBuffers(handleOf(file)) ? 0 : lastError();
}

int moveOver(const HostCalls& calls, HostFile file, const std::string& temporary,
             const std::string& target, bool replacing) {
  HANDLE h = handleOf(file);
  // The mark goes last of all: a file that keeps it vanishes at the close.
  if (!markForDeletion(calls, h, false)) {
    int error = lastError();
    CloseHandle(h);
    DeleteFileA(temporary.c_str());
    return error;
  }
  CloseHandle(h);
  int error = int(putInPlace(calls, temporary, target, replacing));
  if (error != 0) DeleteFileA(temporary.c_str());
  return error;
}

void discard(HostFile file, const std::string& temporary) {
  // Marked, it goes as it closes; the delete is for one that could not be.
  CloseHandle(handleOf(file));
  if (!temporary.empty()) DeleteFileA(temporary.c_str());
}

int lengthOf(HostFile file, uint64_t* length) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(handleOf(file), &size)) return lastError();
  *length = uint64_t(size.QuadPart);
  return 0;
}

namespace {

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED o = {};
  o.Offset = DWORD(offset);
  o.OffsetHigh = DWORD(offset >> 32);
  return o;
}

}  // namespace

int readAt(HostFile file, uint64_t offset, char* data, size_t size) {
  for (size_t got = 0; got < size;) {
    OVERLAPPED o = at(offset + got);
    DWORD n = 0;
    DWORD chunk = size - got > 0x40000000 ? 0x40000000 : DWORD(size - got);
    if (!ReadFile(handleOf(file), data + got, chunk, &n, &o)) {
      DWORD error = GetLastError();
      return error == ERROR_ACCESS_DENIED ? kUnsupported : int(error);
    }
    if (n == 0) return ERROR_HANDLE_EOF;  // cut short meanwhile
    got += n;
  }
  return 0;
}

int writeAt(const HostCalls& calls, HostFile file, uint64_t offset, const char* data,
            size_t size) {
  for (size_t wrote = 0; wrote < size;) {
    OVERLAPPED o = at(offset + wrote);
    DWORD n = 0;
    DWORD chunk = size - wrote > 0x40000000 ? 0x40000000 : DWORD(size - wrote);
    if (!calls.writeFile(handleOf(file), data + wrote, chunk, &n, &o)) return lastError();
    if (n == 0) return ERROR_DISK_FULL;
    wrote += n;
  }
  return 0;
}

int reserve(const HostCalls& calls, HostFile file, uint64_t length) {
  // An allocation below the file's end would cut the file: only growth is
  // reserved, the clusters of the old text being the file's already.
  uint64_t now = 0;
  if (int error = lengthOf(file, &now)) return error;
  if (length <= now) return 0;
  FILE_ALLOCATION_INFO info = {};
  info.AllocationSize.QuadPart = LONGLONG(length);
  if (calls.setFileInformation(handleOf(file), FileAllocationInfo, &info, sizeof info)) return 0;
  DWORD error = GetLastError();
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
                 error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED
             ? kUnsupported
             : int(error);
}

int setLength(const HostCalls& calls, HostFile file, uint64_t length) {
  FILE_END_OF_FILE_INFO info = {};
  info.EndOfFile.QuadPart = LONGLONG(length);
  return calls.setFileInformation(handleOf(file), FileEndOfFileInfo, &info, sizeof info)
             ? 0
             : lastError();
}

void closeFile(HostFile file) { CloseHandle(handleOf(file)); }

bool identify(HostFile file, FileIdentity* identity) {
  return identityOf(handleOf(file), identity);
}

}  // namespace quillmar::bulletin_host
