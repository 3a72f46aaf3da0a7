#include "shell/app_config.hpp"

#include "shell/ui_files.hpp"

namespace lumora::shell {

AppConfig buildAppConfig() {
    uiFile("/index.html");  // throws if the stored page is missing or damaged
    return AppConfig{};
}

} // namespace lumora::shell
