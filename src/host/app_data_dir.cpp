/*
 * A non-empty LUMORA_DATA_DIR overrides the user data home joined with kApplicationId; an empty
 * one counts as unset.
 */
#include "host/app_data_dir.hpp"

#include "base/user_dirs.hpp"

#include <cstdlib>

namespace lumora::host {

std::filesystem::path applicationDataDir() {
    if (const char* dir = std::getenv("LUMORA_DATA_DIR"); dir && *dir) return std::filesystem::absolute(dir);
    return user_dirs::dataHome() / kApplicationId;
}

} // namespace lumora::host
