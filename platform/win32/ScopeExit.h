// platform::ScopeExit runs a function when it goes out of scope, unless dismiss() was called
// first: the undo of a step that a later failure must take back, or a clean-up on every way
// out of a block.
//
//     platform::ScopeExit undo([&] { RegDeleteKeyW(parent, name); });
//     ... every later failure returns and so deletes the key ...
//     undo.dismiss();   // done: the key stays
//
// The function must not throw; it runs at most once. Not copied or moved.
#pragma once

#include <type_traits>
#include <utility>

namespace platform {

template<class F>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(F function) noexcept(std::is_nothrow_move_constructible_v<F>) : function(std::move(function)) {}
    ~ScopeExit()
    {
        if (active) {
            function();
        }
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    // The function will not run.
    void dismiss() noexcept { active = false; }

private:
    F function;
    bool active = true;
};

} // namespace platform
