// Writes a synthetic last-callers log for the benchmark:
//
//   make_log OUT RECORDS NAMES ORDER SECONDS SEED
//
// NAMES distinct callers, each calling at least once, the other calls going
// to callers picked at random. ORDER "random" shuffles all calls; "ascending"
// has the callers first call in ascending name order, the other calls after
// them; "steady" has new callers arrive all through the log, their first
// calls spread evenly over it, and every other call go to a caller seen
// before, mostly to the regulars (the k-th of those seen so far picked with
// a quadratic skew towards the earliest). SECONDS "random" gives each call 1
// to 7200 seconds; "equal" gives every call 60 seconds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr size_t kRecordSize = 170;

int usage() {
  std::fprintf(stderr,
               "usage: make_log OUT RECORDS NAMES random|ascending|steady random|equal SEED\n");
  return 2;
}

void putText(unsigned char* record, size_t at, const std::string& text, size_t width) {
  size_t length = std::min(text.size(), width);
  record[at] = static_cast<unsigned char>(length);
  std::memcpy(record + at + 1, text.data(), length);
}

// A name of two words of 3 to 10 letters each and a blank between them (7
// to 21 bytes) that reads somewhat like a person's.
std::string randomName(std::mt19937_64& random) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::uniform_int_distribution<int> letter(0, 25), length(3, 10);
  std::string name;
  for (int word = 0; word < 2; ++word) {
    if (word) name += ' ';
    int n = length(random);
    for (int i = 0; i < n; ++i) {
      char c = kLetters[letter(random)];
      name += i == 0 ? char(c - 'a' + 'A') : c;
    }
  }
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return usage();
  const char* out = argv[1];
  size_t records = std::strtoull(argv[2], nullptr, 10);
  size_t names = std::strtoull(argv[3], nullptr, 10);
  std::string order = argv[4], seconds = argv[5];
  std::mt19937_64 random(std::strtoull(argv[6], nullptr, 10));
  if (names == 0 || records < names || (order != "random" && order != "ascending" && order != "steady") ||
      (seconds != "random" && seconds != "equal"))
    return usage();

  std::vector<std::string> pool;
  std::unordered_set<std::string> seen;
  while (pool.size() < names) {
    std::string name = randomName(random);
    if (seen.insert(name).second) pool.push_back(name);
  }
  seen.clear();
  if (order == "ascending") std::sort(pool.begin(), pool.end());

  std::vector<uint32_t> calls(records);
  if (order == "steady") {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    size_t seen = 0;
    for (size_t i = 0; i < records; ++i) {
      if (seen < names && i >= seen * records / names) {
        calls[i] = uint32_t(seen++);
      } else {
        double u = unit(random);
        calls[i] = uint32_t(std::min(seen - 1, size_t(u * u * double(seen))));
      }
    }
  } else {
    for (size_t i = 0; i < names; ++i) calls[i] = uint32_t(i);
    std::uniform_int_distribution<size_t> anyName(0, names - 1);
    for (size_t i = names; i < records; ++i) calls[i] = uint32_t(anyName(random));
    if (order == "random") std::shuffle(calls.begin(), calls.end(), random);
  }

  static const char* const kPlaces[] = {"Springfield", "Rivertown, OH", "Lakeside",
                                        "Northfield BBS", "Old Harbour", "Hillcrest"};
  std::FILE* file = std::fopen(out, "wb");
  if (file == nullptr) {
    std::perror(out);
    return 1;
  }
  std::vector<unsigned char> buffer;
  buffer.reserve(4096 * kRecordSize);
  std::uniform_int_distribution<int> place(0, 5), secs(1, 7200), hour(0, 23), minute(0, 59);
  for (size_t i = 0; i < records; ++i) {
    unsigned char record[kRecordSize] = {};
    putText(record, 1, pool[calls[i]], 30);
    putText(record, 32, kPlaces[place(random)], 30);
    char lasttime[16];
    std::snprintf(lasttime, sizeof lasttime, "%02d:%02d:%02d", hour(random), minute(random),
                  minute(random));
    putText(record, 63, lasttime, 8);
    uint32_t s = seconds == "equal" ? 60 : uint32_t(secs(random));
    for (int k = 0; k < 4; ++k) record[166 + k] = static_cast<unsigned char>(s >> (8 * k));
    buffer.insert(buffer.end(), record, record + kRecordSize);
    if (buffer.size() >= 4096 * kRecordSize) {
      if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) break;
      buffer.clear();
    }
  }
  bool ok = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::perror(out);
    return 1;
  }
  return 0;
}
