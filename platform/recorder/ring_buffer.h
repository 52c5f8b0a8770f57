// A fixed-size byte queue between exactly one producer thread (push) and one consumer thread
// (peek/consume). Both sides are wait-free: neither ever takes a lock or waits for the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

namespace dd {

class RingBuffer {
  public:
    // Exactly capacity bytes (at least one), left uninitialised: memory the system has not
    // been asked to touch stays out of the resident set until a push reaches it.
    explicit RingBuffer(std::size_t capacity)
        : m_capacity(capacity > 0 ? capacity : 1), m_bytes(new std::uint8_t[m_capacity]) {}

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
        std::memcpy(m_bytes.get() + at, data, first);
        std::memcpy(m_bytes.get(), data + first, size - first);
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
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        const std::size_t head = m_head.load(std::memory_order_acquire);
        const std::size_t at = place(tail);
        const std::size_t available = used(head, tail);
        const std::size_t contiguous = m_capacity - at;
        return {m_bytes.get() + at, available < contiguous ? available : contiguous};
    }

    // Consumer: releases the first size bytes of the last peek to the producer.
    void consume(std::size_t size) {
        m_tail.store(advance(m_tail.load(std::memory_order_relaxed), size),
                     std::memory_order_release);
    }

  private:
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
    std::unique_ptr<std::uint8_t[]> m_bytes;
    // Each position on its own cache line so producer and consumer do not contend.
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
};

} // namespace dd
