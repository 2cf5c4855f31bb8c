// The names of the temporary files that a new bulletin grows in:
// "QMxxxxxx.TMP", six upper-case hexadecimal digits, a DOS-valid name in
// the bulletin's own directory.
//
// A temporary whose digits are the ones temporaryNameOf() gives for its own
// identity is provably one of ours: a file that some other program made
// carries that name only by a chance of one in 16.7 million. A run gives a
// temporary that name only while it holds the file's lock, so a later run
// may remove such a file once nobody holds it.
#ifndef QUILLMAR_PLATFORM_TEMPORARY_NAMES_H_
#define QUILLMAR_PLATFORM_TEMPORARY_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bulletin_host.h"

namespace quillmar {

// A name that no other run is likely to pick at the same moment, made from
// `bits` (the host's bits of the moment, bulletin_host::uniqueBits()) and a
// counter of the process.
std::string freshTemporaryName(uint64_t bits);

// The name that marks the file of identity `identity` as ours.
std::string temporaryNameOf(const FileIdentity& identity);

// Whether `name` (a bare name, no directory) has the form of our
// temporaries.
bool isTemporaryName(std::string_view name);

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_TEMPORARY_NAMES_H_
