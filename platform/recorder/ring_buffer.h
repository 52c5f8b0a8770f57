// A fixed-size byte queue between exactly one producer thread (push) and one consumer thread
// (peek/consume). Both sides are wait-free: neither ever takes a lock or waits for the other.
#pragma once

#include "platform/recorder/pages.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

namespace dd {

// What the consumer does with a page of the queue it has consumed to its end.
enum class ConsumedPages { Keep, GiveBack };

class RingBuffer {
  public:
    // Exactly capacity bytes (at least one), in pages of their own, left untouched: memory no
    // push has reached stays out of the resident set. With GiveBack, the consumer returns
    // each page to the system once it has consumed all of it, so only the pages holding queued
    // bytes stay resident however far a burst filled the queue; the producer then sees up to a
    // page less room than capacity until the consumer finishes the page it is in.
    explicit RingBuffer(std::size_t capacity, ConsumedPages consumed = ConsumedPages::Keep)
        : m_capacity(capacity > 0 ? capacity : 1), m_allocated(roundUp(m_capacity, pageSize())),
          m_bytes(static_cast<std::uint8_t*>(allocatePages(m_allocated))),
          m_page(consumed == ConsumedPages::GiveBack ? pageSize() : 0) {
        if (m_bytes == nullptr) {
            throw std::bad_alloc();
        }
    }
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;
    ~RingBuffer() { freePages(m_bytes, m_allocated); }

    std::size_t capacity() const { return m_capacity; }

    // Producer. All or nothing: a block that does not fit is refused whole, so what the
    // consumer sees is always made of whole blocks (whole audio frames).
    bool push(const std::uint8_t* data, std::size_t size) {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        const std::size_t tail = m_tail.load(std::memory_order_acquire);
        if (size > m_capacity - used(head, tail)) {
            return false;
        }
        const std::size_t at = place(head);
        const std::size_t first = size < m_capacity - at ? size : m_capacity - at;
        std::memcpy(m_bytes + at, data, first);
        std::memcpy(m_bytes, data + first, size - first);
        m_head.store(advance(head, size), std::memory_order_release);
        return true;
    }

    // Producer: the bytes waiting to be consumed. The consumer may take some at any moment, so
    // this is an upper bound.
    std::size_t queued() const {
        return used(m_head.load(std::memory_order_relaxed), m_tail.load(std::memory_order_acquire));
    }

    // Consumer: the oldest bytes not yet consumed that lie contiguously in memory; empty when
    // there are none. After a wrap the rest comes with the next peek.
    std::span<const std::uint8_t> peek() const {
        const std::size_t head = m_head.load(std::memory_order_acquire);
        const std::size_t at = place(m_read);
        const std::size_t available = used(head, m_read);
        const std::size_t contiguous = m_capacity - at;
        return {m_bytes + at, available < contiguous ? available : contiguous};
    }

    // Consumer: releases the first size bytes of the last peek to the producer; with
    // GiveBack, a page only once it is consumed to its end, and to the system first.
    void consume(std::size_t size) {
        m_read = advance(m_read, size);
        std::size_t tail = m_read;
        if (m_page > 0) {
            // The producer cannot write where the tail has not yet passed, so the pages between
            // the old tail and the new one are the consumer's alone while they are returned.
            tail -= place(m_read) % m_page;
            const std::size_t from = place(m_tail.load(std::memory_order_relaxed));
            const std::size_t to = place(tail);
            if (to > from) {
                releasePages(m_bytes + from, to - from);
            } else if (to < from) { // consumed to the end of the buffer
                releasePages(m_bytes + from, m_allocated - from);
                if (to > 0) {
                    releasePages(m_bytes, to);
                }
            }
        }
        m_tail.store(tail, std::memory_order_release);
    }

  private:
    static std::size_t roundUp(std::size_t size, std::size_t unit) {
        return (size + unit - 1) / unit * unit;
    }
    // Positions run from 0 to twice the capacity, so that a full buffer (head a capacity ahead
    // of tail) differs from an empty one (head on tail), and never overflow, even where size_t
    // has 32 bits and a recording passes 4 GiB.
    std::size_t used(std::size_t head, std::size_t tail) const {
        return head >= tail ? head - tail : head + 2 * m_capacity - tail;
    }
    std::size_t place(std::size_t position) const {
        return position < m_capacity ? position : position - m_capacity;
    }
    std::size_t advance(std::size_t position, std::size_t size) const {
        position += size;
        return position < 2 * m_capacity ? position : position - 2 * m_capacity;
    }

    const std::size_t m_capacity;
    const std::size_t m_allocated; // capacity rounded up to whole pages
    std::uint8_t* const m_bytes;
    const std::size_t m_page; // 0: every consumed byte goes back to the producer at once
    std::size_t m_read = 0;   // consumer only: where the next peek starts
    // Each position on its own cache line so producer and consumer do not contend.
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
};

} // namespace dd
