// Pages on POSIX systems: an anonymous private mapping; madvise(MADV_DONTNEED) drops a range at
// once (the next touch maps a zero page), where MADV_FREE would leave it counted as resident
// until the system runs short.
#include "platform/recorder/pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace dd {

std::size_t pageSize() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* allocatePages(std::size_t bytes) {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void freePages(void* pages, std::size_t bytes) {
    munmap(pages, bytes);
}

void releasePages(void* pages, std::size_t bytes) {
    madvise(pages, bytes, MADV_DONTNEED);
}

} // namespace dd
