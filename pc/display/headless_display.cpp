// The display that shows nothing: the picture stays in the kit's memory,
// where snapshots and tests read it. On a terminal, a headless run still
// shows that it runs: one status line on standard error, new every
// status interval, gone when graphics is left.
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "pc/display/display.h"
#include "pc/operator/operator_lines.h"

namespace pc {
namespace {

class HeadlessDisplay final : public Display {
public:
    explicit HeadlessDisplay(WindowHooks hooks) : hooks_(std::move(hooks)) {}
    ~HeadlessDisplay() override { close(); }
    HeadlessDisplay(const HeadlessDisplay&) = delete;
    HeadlessDisplay& operator=(const HeadlessDisplay&) = delete;
    HeadlessDisplay(HeadlessDisplay&&) = delete;
    HeadlessDisplay& operator=(HeadlessDisplay&&) = delete;

    Status open() override {
        if (hooks_.status && !shower_.joinable() && isatty(STDERR_FILENO)) {
            stop_ = false;
            shower_ = std::thread([this] { show_status(); });
        }
        return {};
    }

    void close() override {
        if (!shower_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        woken_.notify_all();
        shower_.join();
        clear_status_line();
    }

private:
    // On its own thread, as a window's title is kept.
    void show_status() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            lock.unlock();
            show_status_line(status_line(hooks_.status()));
            lock.lock();
            woken_.wait_for(lock, hooks_.status_interval, [this] { return stop_; });
        }
    }

    WindowHooks hooks_;
    std::thread shower_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stop_ = false;
};

}  // namespace

std::unique_ptr<Display> make_headless_display(WindowHooks hooks) {
    return std::make_unique<HeadlessDisplay>(std::move(hooks));
}

}  // namespace pc
