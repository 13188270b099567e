// A manual timer clock installed for a scope.
#pragma once

#include "win32/sync/TimerClock.h"

#include <cstdint>
#include <memory>

namespace ZelkTest {

// Installs a platform::ManualClock under the window and waitable timers while the object
// lives, and puts the previous clock back however the scope ends: a failed ASSERT that
// returns early leaves no later test with a clock that stands still.
class ScopedManualClock {
public:
    ScopedManualClock() = default;
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;

    // Moves the time on (platform::ManualClock::advance).
    void advance(int64_t milliseconds) { clock->advance(milliseconds); }

private:
    const std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    const platform::ScopedTimerClock installed{clock};
};

} // namespace ZelkTest
