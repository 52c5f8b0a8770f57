// Memory in whole pages straight from the system, for a buffer that hands back the pages it is
// done with, so that a burst leaves nothing resident behind it. Any thread.
#pragma once

#include <cstddef>

namespace dd {

std::size_t pageSize();
// At least bytes, page-aligned, reads as zero until written; memory that is never written stays
// out of the resident set. Null when the system refuses.
void* allocatePages(std::size_t bytes);
void freePages(void* pages, std::size_t bytes);
// Returns whole pages (pages and bytes are multiples of pageSize()) to the system and leaves
// them mapped: their contents are lost, and the next write makes a page resident again.
void releasePages(void* pages, std::size_t bytes);

} // namespace dd
