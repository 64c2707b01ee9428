// The keyboard buffer: key codes as getch() returns them, one per call.
// An extended key (arrows, function keys, Alt+letter, ...) is two codes:
// 0, then its PC scan code, always queued together. Filled by the terminal,
// a key script or a window; safe to push from a display thread. While keys
// are waiting, notify_fd() is readable, so a waiter can sleep in poll()
// until a key comes; it stops being readable when the last code is popped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace pc {

class KeyQueue {
public:
    KeyQueue();
    ~KeyQueue();
    KeyQueue(const KeyQueue&) = delete;
    KeyQueue& operator=(const KeyQueue&) = delete;

    void push(std::uint8_t code);
    void push_extended(std::uint8_t scan_code);  // 0, then the scan code

    // Cheap enough to call in a busy loop: takes no lock.
    bool empty() const { return count_.load(std::memory_order_acquire) == 0; }
    std::size_t size() const { return count_.load(std::memory_order_acquire); }
    std::optional<std::uint8_t> pop();
    void clear();

    // An eventfd; -1 if the system refused one (the queue works without it).
    int notify_fd() const { return fd_; }

private:
    void push_locked(std::uint8_t code);
    void drain_notify_locked();

    mutable std::mutex mutex_;
    std::deque<std::uint8_t> codes_;
    std::atomic<std::size_t> count_{0};
    int fd_ = -1;
};

}  // namespace pc
