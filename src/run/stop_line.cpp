#include "run/stop_line.h"

#include <atomic>

namespace {
// Read by a signal handler: a plain load, never a lock.
std::atomic<const char*> line{nullptr};
std::atomic<const char*> waiting{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);
}  // namespace

void set_stop_line(const char* text) { line.store(text, std::memory_order_relaxed); }

const char* stop_line() { return line.load(std::memory_order_relaxed); }

void set_waiting_line(const char* text) { waiting.store(text, std::memory_order_relaxed); }

const char* waiting_line() { return waiting.load(std::memory_order_relaxed); }
