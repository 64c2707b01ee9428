// The count of job-control stops, kept where a signal handler may add to it.
#include "pc/clock/job_stops.h"

#include <atomic>

namespace pc {
namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
std::atomic<std::uint64_t> g_continued{0};

}  // namespace

void note_continued() { g_continued.fetch_add(1); }

std::uint64_t times_continued() { return g_continued.load(); }

}  // namespace pc
