// Anonymous memory on 2 MiB pages where the kernel grants them: a
// screenshot's pixels or file would otherwise fault in 4 KiB at a time,
// which costs more than inflating them. Only the bytes written are ever
// backed by memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace brenvo {

class BigBuffer {
public:
  explicit BigBuffer(size_t n) : size_(round_up(n) + kHuge) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      size_ = 0;
      return;
    }
    base_ = static_cast<unsigned char*>(p);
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

private:
  static constexpr size_t kHuge = size_t(2) << 20;
  static size_t round_up(size_t n) { return (n + kHuge - 1) / kHuge * kHuge; }
  size_t size_;
  unsigned char* base_ = nullptr;
  unsigned char* data_ = nullptr;
};

} // namespace brenvo
