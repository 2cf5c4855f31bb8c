// One record of the BBS's last-callers log, as the BBS writes it: 170 bytes,
// no header, multi-byte numbers little-endian.
//
//   offset width field
//        0     1 (not interpreted)
//        1     1 name length      (at most 30 when well-formed)
//        2    30 name bytes
//       32     1 location length  (at most 30 when well-formed)
//       33    30 location bytes
//       63     1 lasttime length
//       64     8 lasttime bytes   (only these 8 are ever read)
//       72    94 (not interpreted)
//      166     4 online seconds, signed 32-bit
//
// The record is kept as raw bytes and decoded field by field; a length byte is
// never trusted to reach beyond its field.
#ifndef QUILLMAR_STATS_LAST_CALL_RECORD_H_
#define QUILLMAR_STATS_LAST_CALL_RECORD_H_

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace quillmar {

constexpr size_t kLastCallRecordSize = 170;
constexpr size_t kNameLengthOffset = 1;
constexpr size_t kNameWidth = 30;
constexpr size_t kLocationLengthOffset = 32;
constexpr size_t kLocationWidth = 30;
constexpr size_t kLasttimeLengthOffset = 63;
constexpr size_t kLasttimeWidth = 8;
constexpr size_t kOnlineOffset = 166;

struct LastCallRecord {
  unsigned char bytes[kLastCallRecordSize];
};

// The length byte of the name as stored, which may exceed kNameWidth in a
// record that is not well-formed.
inline uint8_t recordNameLength(const LastCallRecord& r) {
  return r.bytes[kNameLengthOffset];
}

// The bytes of a text field: its length byte, capped at the field's width.
inline std::string_view recordText(const LastCallRecord& r, size_t lengthOffset,
                                   size_t width) {
  size_t length = std::min<size_t>(r.bytes[lengthOffset], width);
  return std::string_view(
      reinterpret_cast<const char*>(r.bytes + lengthOffset + 1), length);
}

// Whether the name's length byte exceeds its field: such a name never
// merges (the rule is told at addCall() in caller_tree.h).
inline bool recordNameOverlong(const LastCallRecord& r) {
  return recordNameLength(r) > kNameWidth;
}

inline std::string_view recordName(const LastCallRecord& r) {
  return recordText(r, kNameLengthOffset, kNameWidth);
}
inline std::string_view recordLocation(const LastCallRecord& r) {
  return recordText(r, kLocationLengthOffset, kLocationWidth);
}
inline std::string_view recordLasttime(const LastCallRecord& r) {
  return recordText(r, kLasttimeLengthOffset, kLasttimeWidth);
}

inline int32_t recordOnline(const LastCallRecord& r) {
  const unsigned char* p = r.bytes + kOnlineOffset;
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
               uint32_t(p[3]) << 24;
  return static_cast<int32_t>(v);
}

}  // namespace quillmar

#endif  // QUILLMAR_STATS_LAST_CALL_RECORD_H_
