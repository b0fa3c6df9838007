// Anonymous memory on 2 MiB pages where the kernel grants them: a
// screenshot's pixels or file would otherwise fault in 4 KiB at a time,
// which costs more than inflating them. Only the bytes written are ever
// backed by memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace brenvo {

class BigBuffer {
public:
  explicit BigBuffer(size_t n) : size_(n < kHuge ? n + !n : round_up(n) + kHuge) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      size_ = 0;
      return;
    }
    base_ = data_ = static_cast<unsigned char*>(p);
    // Less than a large page (a thumbnail) stays on small pages: a large one
    // would be zeroed whole for it.
    if (n < kHuge)
      return;
    data_ = base_ + (kHuge - reinterpret_cast<uintptr_t>(base_) % kHuge) % kHuge;
    // Whole large pages: a last one only partly advised would fault in
    // small pages.
    (void)madvise(data_, round_up(n), MADV_HUGEPAGE);
  }
  ~BigBuffer() {
    if (base_)
      munmap(base_, size_);
  }
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;
  // Null when the memory could not be had.
  unsigned char* data() const { return data_; }
  // The bytes from data() on that the mapping holds.
  size_t capacity() const { return data_ ? size_ - size_t(data_ - base_) : 0; }

private:
  static constexpr size_t kHuge = size_t(2) << 20;
  static size_t round_up(size_t n) { return (n + kHuge - 1) / kHuge * kHuge; }
  size_t size_;
  unsigned char* base_ = nullptr;
  unsigned char* data_ = nullptr;
};

// A BigBuffer for work a thread does over and over, such as a gallery's
// thumbnails one after another: the thread keeps it in one of its slots for
// the next use, so its pages are not faulted in and zeroed again each time.
// Up to kKeepBytes is kept, and let go when the thread ends. Its bytes are
// whatever the last use left.
class ScratchBuffer {
public:
  static constexpr size_t kKeepBytes = size_t(16) << 20;
  static constexpr int kSlots = 2;

  ScratchBuffer(int slot, size_t n) : slot_(slot) {
    auto& kept = slots()[slot_];
    if (n <= kKeepBytes && kept && kept->capacity() >= n)
      buf_ = std::move(kept);
    else
      buf_ = std::make_unique<BigBuffer>(n);
  }
  ~ScratchBuffer() {
    auto& kept = slots()[slot_];
    if (buf_->data() && buf_->capacity() <= kKeepBytes &&
        (!kept || kept->capacity() < buf_->capacity()))
      kept = std::move(buf_);
  }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  // Null when the memory could not be had.
  unsigned char* data() const { return buf_->data(); }

private:
  static std::unique_ptr<BigBuffer>* slots() {
    thread_local std::unique_ptr<BigBuffer> kept[kSlots];
    return kept;
  }
  int slot_;
  std::unique_ptr<BigBuffer> buf_;
};

} // namespace brenvo
