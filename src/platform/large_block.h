// Storage for the large tables of a run (the caller entries, the name
// index): blocks of whole large pages, aligned to one, which the host is
// asked to back with large pages where it has them, so that a table's
// random reads miss the address translation cache less and its first writes
// fault once per large page rather than once per small one.
#ifndef QUILLMAR_PLATFORM_LARGE_BLOCK_H_
#define QUILLMAR_PLATFORM_LARGE_BLOCK_H_

#include <cstddef>

namespace quillmar {

// The size and alignment of a large page: 2 MB.
inline constexpr size_t kLargePage = size_t(2) << 20;

// A block of at least `size` bytes, its size rounded up to whole large
// pages and its start aligned to one; its bytes are undefined. The memory
// comes from the aligned nothrow operator new, like every other request of
// the run; nullptr when it runs out (or the size is beyond any block), for
// the caller to end the run with. That the host has no large pages, or
// declines them, is no failure: the block is then made of small pages.
void* allocateLargeBlock(size_t size) noexcept;

// Gives back a block of allocateLargeBlock(); nullptr is ignored.
void releaseLargeBlock(void* block) noexcept;

// Asks the C library to map every block of 1 MB or more by itself, and to
// give it back to the host when it is freed. By default the library raises
// that bound as large blocks are freed, and then keeps the next ones in its
// own heaps after they are freed, one heap per thread: a board of many
// names would keep the indexes its threads outgrew in memory until the run
// ends. Called once, before the run.
void keepFreedMemoryOut() noexcept;

// Readies the C library's heaps for threads that allocate side by side:
// at most 16 heaps, each grown 8 MB at a time. Each thread's heap of its own
// grows a few pages at a time by default, and every growth, like every
// mapping made or undone, holds up the page faults of all the threads
// until it is done. Fewer heaps than threads put two threads' tables in
// the same pages' table, whose lock their page faults then wait on; more
// would each keep up to 8 MB of freed memory at their top. Called before
// the threads first allocate.
void readyHeapsForThreads() noexcept;

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_LARGE_BLOCK_H_
