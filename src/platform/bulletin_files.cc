#include "platform/bulletin_files.h"

#include <algorithm>
#include <cstdint>

namespace quillmar {
namespace {

constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kDiskFull = 101;
constexpr int kStopped = 255;

// Rewrites the disk file `file` with `text`. A rewrite in place has no
// second file to fall back on, so no byte of the old text changes before
// the new one is known to fit: its space is reserved first, or where the
// file system reserves nothing, the file grows by the part of the new text
// beyond the old end before the rest is written. The old bytes about to be
// overwritten are kept in memory and written back, with the old length,
// should a later step fail; the file is cut to the new length last.
// Returns 0 or the host's error of the step that failed.
int rewriteInPlace(const HostCalls& calls, HostFile file, std::string_view text) {
  using namespace bulletin_host;
  uint64_t oldLength = 0;
  if (int error = lengthOf(file, &oldLength)) return error;
  std::string old(size_t(std::min<uint64_t>(oldLength, text.size())), '\0');
  // A file that may be written but not read has no copy to write back.
  int unread = readAt(file, 0, old.data(), old.size());
  if (unread != 0 && unread != kUnsupported) return unread;
  bool kept = unread == 0;

  auto restoreLength = [&] {
    uint64_t now = 0;
    if (lengthOf(file, &now) == 0 && now != oldLength) setLength(calls, file, oldLength);
  };
  size_t first = text.size();  // the bytes to write from the start
  int error = reserve(calls, file, text.size());
  if (error == kUnsupported) {
    error = 0;
    if (text.size() > oldLength) {
      first = size_t(oldLength);
      error = writeAt(calls, file, oldLength, text.data() + first, text.size() - first);
    }
  }
  if (error != 0) {
    restoreLength();
    return error;
  }
  error = writeAt(calls, file, 0, text.data(), first);
  if (error == 0 && text.size() < oldLength) error = setLength(calls, file, text.size());
  if (error != 0) {
    if (kept) writeAt(calls, file, 0, old.data(), old.size());
    restoreLength();
  }
  return error;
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
  // A disk file rewritten in place gets its text at the close; a device
  // takes it as it comes.
  FileIdentity identity;
  if (rc == 0 && bulletin_host::identify(*file, &identity)) {
    Replacement r;
    r.inPlace = true;
    open_[*file] = r;
  }
  return rc;
}

int BulletinFiles::createReplacement(const Destination& d, HostFile* file) {
  std::string directory = bulletin_host::directoryOf(d.target);
  bulletin_host::removeLeftovers(directory);
  HostFile f = kNoFile;
  std::string temporary;
  int rc = bulletin_host::createTemporary(*calls_, d, &f, &temporary);
  if (rc == bulletin_host::kInPlaceOnly) return rc;
  if (rc != 0) return failed(rc, temporary.empty() ? directory : temporary);
  Replacement r;
  r.temporary = temporary;
  r.target = d.target;
  r.replacing = d.exists;
  open_[f] = r;
  *file = f;
  return 0;
}

int BulletinFiles::write(HostFile file, const char* data, size_t size, size_t* wrote) {
  auto it = open_.find(file);
  if (it != open_.end() && it->second.inPlace) {
    it->second.text.append(data, size);
    *wrote = size;
    return 0;
  }
  int error = bulletin_host::writeAll(*calls_, file, data, size, wrote);
  if (it != open_.end() && it->second.failure == 0) {
    if (error != 0)
      it->second.failure = bulletin_host::failureNumber(error, std::string());
    else if (*wrote < size)
      it->second.failure = kDiskFull;
  }
  return error;
}

int BulletinFiles::finish(HostFile file, bool (*stopPending)()) {
  auto it = open_.find(file);
  if (it == open_.end()) return kInvalidHandle;
  Replacement r = std::move(it->second);
  open_.erase(it);

  // A text that is not complete is not flushed: it is thrown away.
  if (r.failure != 0) {
    bulletin_host::discard(file, r.temporary);
    return r.failure;
  }
  if (!r.inPlace) {
    if (int rc = failed(bulletin_host::flush(*calls_, file), std::string())) {
      bulletin_host::discard(file, r.temporary);
      return rc;
    }
  }
  // The whole new text is there and the old bulletin untouched; from here
  // on the one takes the other's place. This is the last moment a stop can
  // keep the old bulletin: the flush can take long (a slow or network
  // disk), and a stop that came meanwhile (systemd's timeout, a shutdown)
  // must not end with the new file in place.
  if (stopPending != nullptr && stopPending()) {
    if (r.inPlace)
      bulletin_host::closeFile(file);
    else
      bulletin_host::discard(file, r.temporary);
    return kStopped;
  }
  if (r.inPlace) {
    int error = rewriteInPlace(*calls_, file, r.text);
    if (error == 0) error = bulletin_host::flush(*calls_, file);
    bulletin_host::closeFile(file);
    return failed(error, std::string());
  }
  return failed(bulletin_host::moveOver(*calls_, file, r.temporary, r.target, r.replacing),
                r.target);
}

void BulletinFiles::abandonAll() {
  for (auto& [file, r] : open_) {
    if (r.inPlace)
      bulletin_host::closeFile(file);
    else
      bulletin_host::discard(file, r.temporary);
  }
  open_.clear();
}

int writeWholeFile(const std::string& path, std::string_view content, int* hostError,
                   const HostCalls& calls) {
  BulletinFiles files(calls);
  HostFile file = kNoFile;
  if (int rc = files.create(path, &file)) {
    *hostError = files.hostError();
    return rc;
  }
  size_t wrote = 0;
  int error = files.write(file, content.data(), content.size(), &wrote);
  if (error == 0 && wrote < content.size()) error = bulletin_host::kNoSpace;
  if (files.replacing(file)) {
    int rc = files.finish(file);
    *hostError = error != 0 ? error : files.hostError();
    return rc;
  }
  bulletin_host::closeFile(file);
  *hostError = error;
  return bulletin_host::failureNumber(error, path);
}

}  // namespace quillmar
