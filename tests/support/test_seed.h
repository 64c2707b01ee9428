// The seed of a test that draws random cases. PC_TEST_SEED=N replays a
// failure: the test draws the same cases again.
#pragma once

#include <cstdint>
#include <string>

namespace support {

// PC_TEST_SEED when it is set (a test failure when it is not a number), a
// fresh seed otherwise. Printed at once, so that even a crash leaves it in
// the test's output.
std::uint32_t test_seed();

// What a failing test says, for SCOPED_TRACE: "seed 123 (PC_TEST_SEED=123 replays it)".
std::string seed_note(std::uint32_t seed);

}  // namespace support
