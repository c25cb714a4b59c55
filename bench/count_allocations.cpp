// Counts the heap allocations of a process, for the benchmark: preloaded with
// LD_PRELOAD, it passes malloc, calloc, realloc and aligned allocations on to
// the C library and, when the process exits normally, appends the count to
// the file named by WRENLO_BENCH_ALLOCATIONS.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

unsigned long long allocations = 0;

__attribute__((destructor)) void report_allocations() {
  const char* path = std::getenv("WRENLO_BENCH_ALLOCATIONS");
  if (path == nullptr) return;
  char line[32];
  int length = std::snprintf(line, sizeof line, "%llu\n", allocations);
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, static_cast<std::size_t>(length)) < 0) {
    // nothing to do: the benchmark sees the count missing
  }
  close(fd);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  ++allocations;
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size) {
  ++allocations;
  return __libc_realloc(old, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  ++allocations;
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  ++allocations;
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  ++allocations;
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return 12;  // ENOMEM
  *out = block;
  return 0;
}

}  // extern "C"
