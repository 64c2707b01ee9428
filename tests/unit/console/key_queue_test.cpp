// Key queue: order, extended pairs, and the wake-up descriptor.
#include "pc/console/key_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

namespace pc {
namespace {

// poll also returns 1 for an error or a hangup, so the POLLIN bit is tested too. The default
// timeout of 0 asks about this moment and never blocks.
bool readable(int fd, int timeout_ms = 0) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

TEST(KeyQueue, CodesComeOutInOrderWithExtendedKeysAsPairs) {
    KeyQueue q;
    EXPECT_TRUE(q.empty());
    q.push('a');
    // One extended push adds two codes, 0 and then 72, so the three pushes leave four codes in the
    // queue.
    q.push_extended(72);
    q.push(13);
    EXPECT_FALSE(q.empty());
    EXPECT_EQ(q.size(), 4u);
    const std::vector<std::uint8_t> want = {'a', 0, 72, 13};
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto code = q.pop();
        ASSERT_TRUE(code.has_value())
            << "code " << i << ": expected " << int(want[i]) << ", found nothing";
        EXPECT_EQ(*code, want[i]) << "code " << i;
    }
    EXPECT_FALSE(q.pop().has_value()) << "expected nothing after the last code";
    EXPECT_TRUE(q.empty());
}

TEST(KeyQueue, NotifyFdIsReadableExactlyWhileKeysWait) {
    KeyQueue q;
    ASSERT_GE(q.notify_fd(), 0);
    struct Step {
        const char* what;
        void (*act)(KeyQueue&);
        bool readable;
    };
    // The steps act on one queue in turn, so each relies on those before it: 'x' plus the pair 0,
    // 59 make three codes, and only the third pop may turn the descriptor quiet. Reordering the
    // rows changes what is expected.
    const std::vector<Step> steps = {
        {"new queue", [](KeyQueue&) {}, false},
        {"after one push", [](KeyQueue& k) { k.push('x'); }, true},
        {"after an extended push", [](KeyQueue& k) { k.push_extended(59); }, true},
        {"after popping 1 of 3", [](KeyQueue& k) { k.pop(); }, true},
        {"after popping 2 of 3", [](KeyQueue& k) { k.pop(); }, true},
        {"after popping the last", [](KeyQueue& k) { k.pop(); }, false},
        {"after popping an empty queue", [](KeyQueue& k) { k.pop(); }, false},
        {"after pushing again", [](KeyQueue& k) { k.push('y'); }, true},
        {"after clear", [](KeyQueue& k) { k.clear(); }, false},
    };
    for (const Step& step : steps) {
        step.act(q);
        EXPECT_EQ(readable(q.notify_fd()), step.readable)
            << step.what << ": expected the fd " << (step.readable ? "readable" : "not readable");
        EXPECT_EQ(q.empty(), !step.readable) << step.what << ": empty() disagrees with the fd";
    }
}

TEST(KeyQueue, PushFromAnotherThreadWakesAPoller) {
    KeyQueue q;
    std::thread pusher([&] {
        // The pause makes it likely that the main thread is already inside poll when the key
        // arrives. If it is not, the waiting key still makes the descriptor readable, so the
        // result is the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        q.push('k');
    });
    const bool woke = readable(q.notify_fd(), 5000);
    // Joined before the assert, because a failed ASSERT returns at once and destroying a thread
    // that is still joinable calls std::terminate.
    pusher.join();
    ASSERT_TRUE(woke) << "expected poll to wake within 5 s of the push";
    EXPECT_EQ(q.pop(), std::optional<std::uint8_t>('k'));
}

TEST(KeyQueue, ConcurrentPushersNeverSplitAPair) {
    KeyQueue q;
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&q, t] {
            for (int i = 0; i < kEach; ++i) {
                // Threads 0 and 2 push pairs, threads 1 and 3 push single letters. No single code
                // is 0, so a 0 taken out below can only open a pair.
                if (t % 2 == 0)
                    q.push_extended(std::uint8_t(100 + t));
                else
                    q.push(std::uint8_t('a' + t));
            }
        });
    // With all pushers joined, an empty pop below means the end and not a pause between pushes.
    for (auto& th : threads) th.join();

    int pairs = 0, singles = 0;
    std::size_t index = 0;
    while (auto code = q.pop()) {
        if (*code == 0) {
            const auto scan = q.pop();
            ASSERT_TRUE(scan.has_value()) << "a 0 at code " << index << " ends the queue";
            ASSERT_TRUE(*scan == 100 || *scan == 102)
                << "code " << index << ": 0 followed by " << int(*scan);
            ++pairs;
            index += 2;
        } else {
            ++singles;
            ++index;
        }
    }
    // Two of the four threads push each kind: 4 / 2 * 5000 = 10000.
    EXPECT_EQ(pairs, kThreads / 2 * kEach);
    EXPECT_EQ(singles, kThreads / 2 * kEach);
    EXPECT_FALSE(readable(q.notify_fd())) << "expected the fd drained with the queue";
}

}  // namespace
}  // namespace pc
