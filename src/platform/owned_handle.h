// An open file that belongs to one scope: a run that ends while it is open
// (a failed step, memory running out) closes it on the way out, so that no
// handle outlives the run that opened it.
#ifndef QUILLMAR_PLATFORM_OWNED_HANDLE_H_
#define QUILLMAR_PLATFORM_OWNED_HANDLE_H_

#include "platform/platform.h"

namespace quillmar {

class OwnedHandle {
 public:
  // Takes over `handle`, which `platform` opened.
  OwnedHandle(Platform& platform, Handle handle) : platform_(platform), handle_(handle) {}
  // Closes the handle unless close() did. A run that unwinds past it is
  // already ending with its own number, so the close's result is dropped.
  ~OwnedHandle() {
    if (open_) platform_.close(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  Handle get() const { return handle_; }

  // Closes the handle now and returns the close's failure number. The
  // handle is given up either way: a failed close is not tried again.
  int close() {
    open_ = false;
    return platform_.close(handle_);
  }

 private:
  Platform& platform_;
  Handle handle_;
  bool open_ = true;
};

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_OWNED_HANDLE_H_
