// Writing the viewer's output file so that a failure leaves the previous
// one: a page that cron publishes is never seen empty or half written, and
// a failed run keeps the last good one.
#ifndef QUILLMAR_VIEW_OUTPUT_FILE_H_
#define QUILLMAR_VIEW_OUTPUT_FILE_H_

#include <string>
#include <string_view>

namespace quillmar::view {

// Writes `content` as the file `path`, as the bulletin is replaced
// (platform/bulletin_files.h). Returns 0 or the errno value of the step that
// failed (on Windows the nearest one).
// - A regular file, or a name that does not exist yet, is written into a
//   new temporary file beside it ("QM" + six hexadecimal digits + ".TMP"),
//   flushed to the disk and renamed over `path`. A symbolic link is
//   followed: its target is replaced and the link stays. The new file keeps
//   the old one's owner, group, permission bits, extended attributes and
//   ACL; a new name gets 0666 less the umask, as any created file. On
//   failure the temporary file is removed and `path` is as it was.
// - A character device, a FIFO or another file that is not regular is
//   written directly. So is a regular file with more than one name (all
//   its names keep showing the new text), one whose owner, group or
//   attributes a new file could not have, or one in a directory that
//   refuses a new name: that is rewritten in place, and a failure can leave
//   it cut.
int writeOutputFile(const std::string& path, std::string_view content);

}  // namespace quillmar::view

#endif  // QUILLMAR_VIEW_OUTPUT_FILE_H_
