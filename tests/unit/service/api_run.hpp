// Runs an API request to its end on a loop, for the service tests.
#pragma once

#include "base/run_sync.hpp"
#include "service/api_client.hpp"

#include <string>

namespace lumora::test {

inline service::Json runApi(RunLoop& loop, Task<service::Json> request) { return runSync(loop, std::move(request), 20000); }

// The text of the request's ApiError, or "no failure".
inline std::string apiFailure(RunLoop& loop, Task<service::Json> request) {
    try {
        runApi(loop, std::move(request));
    } catch (const service::ApiError& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace lumora::test
