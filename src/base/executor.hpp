// Something that runs posted functions, usually on one particular thread.
#pragma once

#include <functional>

namespace lumora {

class Executor {
public:
    virtual ~Executor() = default;
    // Thread-safe. The function runs later on the executor's own thread.
    virtual void post(std::function<void()> fn) = 0;
};

} // namespace lumora
