#include "converter/score_buffer.hpp"

#include <new>
#include <utility>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace ogt::converter {

#ifdef _WIN32

ScoreBuffer::ScoreBuffer(std::size_t size) : data_(new std::uint8_t[size]), size_(size) {}

ScoreBuffer::~ScoreBuffer() {
    delete[] data_;
}

#else

// A private anonymous mapping: page-aligned, so the large-page hint covers nearly all of it;
// whether the hint is taken does not matter.
ScoreBuffer::ScoreBuffer(std::size_t size) : size_(size) {
    void* p = ::mmap(nullptr, size == 0 ? 1 : size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
#ifdef MADV_HUGEPAGE
    ::madvise(p, size, MADV_HUGEPAGE);
#endif
    data_ = static_cast<std::uint8_t*>(p);
}

ScoreBuffer::~ScoreBuffer() {
    if (data_ != nullptr) {
        ::munmap(data_, size_ == 0 ? 1 : size_);
    }
}

#endif

ScoreBuffer::ScoreBuffer(ScoreBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

} // namespace ogt::converter
