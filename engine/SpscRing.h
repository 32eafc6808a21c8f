#pragma once
// A queue between one producing thread and one consuming thread that neither
// locks nor allocates after construction: what a real-time thread (the
// engine's worker, a MIDI input callback) can hand the window's thread.

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

template <typename T>
class TSpscRing {
 public:
  // Room for capacity items; all the memory it will use is taken here.
  explicit TSpscRing(std::size_t capacity) : FSlots(capacity + 1) {}

  TSpscRing(const TSpscRing&) = delete;
  TSpscRing& operator=(const TSpscRing&) = delete;

  // The producing thread only. False when full: the item is not stored.
  bool Push(const T& item) {
    const std::size_t tail = FTail.load(std::memory_order_relaxed);
    const std::size_t next = Next(tail);
    if (next == FHead.load(std::memory_order_acquire)) return false;
    FSlots[tail] = item;
    FTail.store(next, std::memory_order_release);
    return true;
  }

  // The consuming thread only. The oldest item, none when empty.
  std::optional<T> Pop() {
    const std::size_t head = FHead.load(std::memory_order_relaxed);
    if (head == FTail.load(std::memory_order_acquire)) return std::nullopt;
    T item = FSlots[head];
    FHead.store(Next(head), std::memory_order_release);
    return item;
  }

 private:
  std::size_t Next(std::size_t index) const { return index + 1 == FSlots.size() ? 0 : index + 1; }

  std::vector<T> FSlots;
  // Apart, so that the two threads do not share a cache line.
  alignas(64) std::atomic<std::size_t> FHead{0};
  alignas(64) std::atomic<std::size_t> FTail{0};
};
