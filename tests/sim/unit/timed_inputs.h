// Input bits that a test gives as a function of the instrument clock, set
// after the line engine took the unit's model: the engine reads them under
// this lock while the test may replace them.
#pragma once

#include <functional>
#include <mutex>

namespace vsim {

class TimedInputs {
public:
    void Set(std::function<int(double)> fn) {
        std::lock_guard<std::mutex> hold(lock_);
        fn_ = std::move(fn);
    }
    // A copy of the function (empty: none given), taken once per tick.
    std::function<int(double)> Get() {
        std::lock_guard<std::mutex> hold(lock_);
        return fn_;
    }

private:
    std::mutex lock_;
    std::function<int(double)> fn_;
};

}  // namespace vsim
