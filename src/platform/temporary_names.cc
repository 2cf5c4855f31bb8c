#include "platform/temporary_names.h"

#include <atomic>
#include <cstdio>

namespace quillmar {
namespace {

// Mixes the bits so that neighbouring values share no digits.
uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  return x;
}

std::string nameOfDigits(uint64_t x) {
  char name[16];
  std::snprintf(name, sizeof name, "QM%06X.TMP", unsigned(x & 0xFFFFFF));
  return name;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string freshTemporaryName(uint64_t bits) {
  static std::atomic<uint64_t> counter{0};
  return nameOfDigits(mix(bits ^ ++counter * 0x9E3779B97F4A7C15u));
}

std::string temporaryNameOf(const FileIdentity& identity) {
  // A constant of our own goes in, so that the digits are not those of any
  // other program's scheme that hashes the same two numbers.
  return nameOfDigits(mix(mix(identity.volume ^ 0x51554C4C4D415254u) ^ identity.index));
}

bool isTemporaryName(std::string_view name) {
  if (name.size() != 12 || name.substr(0, 2) != "QM" || name.substr(8) != ".TMP")
    return false;
  for (char c : name.substr(2, 6))
    if (!isHexDigit(c)) return false;
  return true;
}

}  // namespace quillmar
