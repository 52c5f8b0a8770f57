// Pages on Windows: committed with VirtualAlloc. MEM_RESET tells the system the contents are
// no longer needed (not to be paged out) and VirtualUnlock on such a range takes its pages out
// of the working set at once; the pages stay committed, so a later write cannot fail.
#include "platform/recorder/pages.h"

#include <windows.h>

namespace dd {

std::size_t pageSize() {
    static const std::size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return size;
}

void* allocatePages(std::size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freePages(void* pages, std::size_t) {
    VirtualFree(pages, 0, MEM_RELEASE);
}

void releasePages(void* pages, std::size_t bytes) {
    if (VirtualAlloc(pages, bytes, MEM_RESET, PAGE_READWRITE) != nullptr) {
        VirtualUnlock(pages, bytes); // fails as not locked, and empties the range all the same
    }
}

} // namespace dd
