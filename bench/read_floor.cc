// The parallel read floor of the benchmark: reads a file as quillmar reads a
// large log, and does nothing else with the bytes.
//
//   read_floor FILE THREADS
//
// The file is split into THREADS stretches of whole 170-byte records, and
// each thread reads its stretch at offsets into a block of 771 records
// (about 128 KB), the block that quillmar merges from. One thread reads the
// whole file the same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr long long kRecord = 170;
constexpr size_t kBlock = 771 * kRecord;

// Reads [first, end) of `fd`; returns a byte of the data so that the reads
// cannot be left out.
unsigned char readStretch(int fd, long long first, long long end) {
  std::vector<unsigned char> block(kBlock);
  unsigned char seen = 0;
  for (long long at = first; at < end;) {
    size_t want = size_t(std::min<long long>(kBlock, end - at));
    ssize_t got = pread(fd, block.data(), want, at);
    if (got <= 0) break;
    seen ^= block[0];
    at += got;
  }
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_floor FILE THREADS\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  long long threads = std::max(1LL, std::atoll(argv[2]));
  long long records = st.st_size / kRecord;
  std::vector<unsigned char> seen(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (long long t = 0; t < threads; ++t) {
    long long first = records * t / threads * kRecord;
    long long end = t + 1 == threads ? st.st_size : records * (t + 1) / threads * kRecord;
    workers.emplace_back([&, t, first, end] { seen[size_t(t)] = readStretch(fd, first, end); });
  }
  unsigned char all = 0;
  for (long long t = 0; t < threads; ++t) {
    workers[size_t(t)].join();
    all ^= seen[size_t(t)];
  }
  return all == 0xFF && records < 0;  // always 0; the data is used
}
