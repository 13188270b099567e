// When a thread ends: code that runs on the thread hands it a promise (threadEnd.ended), which is
// fulfilled as the thread exits (a thread_local's destructor runs then). For the tests of threads
// that must not stay: the test waits on the promise's future with a limit.
#pragma once

#include <future>
#include <memory>

namespace ZelkTest {

struct ThreadEnd {
    std::shared_ptr<std::promise<void>> ended;
    ~ThreadEnd()
    {
        if (ended) {
            ended->set_value();
        }
    }
};

// The calling thread's.
inline thread_local ThreadEnd threadEnd;

} // namespace ZelkTest
