// The keyboard buffer and its wake-up descriptor.
#include "pc/console/key_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace pc {

KeyQueue::KeyQueue() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

KeyQueue::~KeyQueue() {
    if (fd_ >= 0) close(fd_);
}

void KeyQueue::push_locked(std::uint8_t code) {
    // The eventfd counts "not empty", not codes: one write on the way from
    // empty keeps it readable, one read on the way back to empty clears it.
    if (codes_.empty() && fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
    }
    codes_.push_back(code);
    count_.store(codes_.size(), std::memory_order_release);
}

void KeyQueue::drain_notify_locked() {
    if (fd_ < 0) return;
    std::uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

void KeyQueue::push(std::uint8_t code) {
    std::lock_guard lock(mutex_);
    push_locked(code);
}

void KeyQueue::push_extended(std::uint8_t scan_code) {
    // Under one lock, so a key pushed from another thread cannot split the pair.
    std::lock_guard lock(mutex_);
    push_locked(0);
    push_locked(scan_code);
}

std::optional<std::uint8_t> KeyQueue::pop() {
    std::lock_guard lock(mutex_);
    if (codes_.empty()) return std::nullopt;
    const std::uint8_t code = codes_.front();
    codes_.pop_front();
    count_.store(codes_.size(), std::memory_order_release);
    if (codes_.empty()) drain_notify_locked();
    return code;
}

void KeyQueue::clear() {
    std::lock_guard lock(mutex_);
    if (codes_.empty()) return;
    codes_.clear();
    count_.store(0, std::memory_order_release);
    drain_notify_locked();
}

}  // namespace pc
