// The interface through which long operations (a copy of a file) report their progress. The
// library only calls it; a user interface implements it.
#pragma once

#include "Lang/String.h"

#include <cstdint>

namespace App {

class ProgressReporter {
public:
    virtual void setRange(int64_t minimum, int64_t maximum) = 0;
    virtual void setMessage(const Lang::String& message) = 0;
    virtual void begin() = 0;
    virtual void setPosition(int64_t position) = 0;
    // Moves the position on by a step; the library does not call it.
    virtual void step(int64_t increment) { static_cast<void>(increment); }
    virtual void end() = 0;

protected:
    ProgressReporter() = default;
    ProgressReporter(const ProgressReporter&) = default;
    ProgressReporter& operator=(const ProgressReporter&) = default;
    ~ProgressReporter() = default;
};

} // namespace App
