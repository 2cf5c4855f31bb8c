#include "platform/bulletin_files.h"

#include <cstdint>
#include <cstdio>

namespace quillmar {
namespace {

constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kDiskFull = 101;
constexpr int kStopped = 255;
constexpr int kMaxNameAttempts = 100;

// A name no other run is likely to pick at the same moment: the host's
// bits and a counter, mixed so that neighbouring values share no digits.
std::string temporaryName(const std::string& directory) {
  static uint64_t counter = 0;
  uint64_t x = bulletin_host::uniqueBits() ^ ++counter * 0x9E3779B97F4A7C15u;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  char name[16];
  std::snprintf(name, sizeof name, "QM%06X.TMP", unsigned(x & 0xFFFFFF));
  return directory + name;
}

}  // namespace

int BulletinFiles::failed(int error, const std::string& path) {
  if (error == 0) return 0;
  hostError_ = error;
  return bulletin_host::failureNumber(error, path);
}

void BulletinFiles::noteRead(HostFile file, std::string_view name) {
  FileIdentity identity;
  if (bulletin_host::identify(file, &identity))
    read_.push_back(ReadFile{identity, std::string(name)});
}

int BulletinFiles::create(const std::string& path, HostFile* file) {
  refusedAs_.clear();
  hostError_ = 0;
  Destination d;
  int rc = failed(bulletin_host::examineDestination(path, &d), path);
  // The one examination of the name also tells whether it is a file the run reads:
  // the board's log or configuration under another spelling, through a link
  // or as another of its names. Writing there would destroy the board's own
  // data, so it fails as a file that may not be written, before anything
  // is changed.
  if (d.identified) {
    for (const ReadFile& r : read_) {
      if (r.identity == d.identity) {
        bulletin_host::release(&d);
        refusedAs_ = r.name;
        return kAccessDenied;
      }
    }
  }
  if (rc == 0 && d.replaceable) {
    rc = createReplacement(d, file);
    if (rc != bulletin_host::kInPlaceOnly) {
      bulletin_host::release(&d);
      return rc;
    }
    rc = 0;
  }
  if (rc == 0) rc = failed(bulletin_host::openInPlace(path, &d, file), path);
  bulletin_host::release(&d);
  return rc;
}

int BulletinFiles::createReplacement(const Destination& d, HostFile* file) {
  std::string directory = bulletin_host::directoryOf(d.target);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string temporary = temporaryName(directory);
    HostFile f = kNoFile;
    int rc = bulletin_host::createTemporary(temporary, d, &f, faults_);
    if (rc == bulletin_host::kNameTaken) continue;
    if (rc == bulletin_host::kInPlaceOnly) return rc;
    if (rc != 0) return failed(rc, temporary);
    open_[f] = Replacement{temporary, d.target, d.exists, 0};
    *file = f;
    return 0;
  }
  return failed(bulletin_host::kNameExists, directory);
}

void BulletinFiles::noteWrite(HostFile file, int rc, size_t size, size_t wrote) {
  auto it = open_.find(file);
  if (it == open_.end() || it->second.failure != 0) return;
  if (rc != 0)
    it->second.failure = rc;
  else if (wrote < size)
    it->second.failure = kDiskFull;
}

int BulletinFiles::finish(HostFile file, bool (*stopPending)()) {
  auto it = open_.find(file);
  if (it == open_.end()) return kInvalidHandle;
  Replacement r = it->second;
  open_.erase(it);

  // A text that is not complete is not flushed: it is thrown away.
  int rc = failed(bulletin_host::closeWritten(file, r.failure == 0), std::string());
  if (r.failure != 0) rc = r.failure;
  // The last moment a stop can keep the old bulletin: the flush can take
  // long (a slow or network disk), and a stop that came meanwhile (systemd's
  // timeout, a shutdown) must not end with the new file in place.
  if (rc == 0 && stopPending != nullptr && stopPending()) rc = kStopped;
  if (rc == 0) rc = failed(bulletin_host::moveOver(r.temporary, r.target, r.replacing), r.target);
  if (rc != 0) bulletin_host::removeFile(r.temporary);
  return rc;
}

int writeWholeFile(const std::string& path, std::string_view content, int* hostError,
                   AttributeFaults* faults) {
  BulletinFiles files(faults);
  HostFile file = kNoFile;
  if (int rc = files.create(path, &file)) {
    *hostError = files.hostError();
    return rc;
  }
  size_t wrote = 0;
  int error = bulletin_host::writeAll(file, content.data(), content.size(), &wrote);
  if (error == 0 && wrote < content.size()) error = bulletin_host::kNoSpace;
  int rc = bulletin_host::failureNumber(error, path);
  if (files.replacing(file)) {
    files.noteWrite(file, rc, content.size(), wrote);
    rc = files.finish(file);
    *hostError = error != 0 ? error : files.hostError();
    return rc;
  }
  int closed = bulletin_host::closeWritten(file, false);
  if (error == 0) error = closed;
  *hostError = error;
  return bulletin_host::failureNumber(error, path);
}

void BulletinFiles::abandonAll() {
  for (auto& [file, r] : open_) {
    bulletin_host::closeFile(file);
    bulletin_host::removeFile(r.temporary);
  }
  open_.clear();
}

}  // namespace quillmar
