// Turning a folder name given by the view into one path component.
#pragma once

#include <string>
#include <string_view>

namespace lumora::host {

// Replaces every control character (below 32) and each of < > : " / \ | ? * by
// "_", then trims Unicode white space at both ends. The result may still be
// empty or only dots; callers decide what that means.
std::string clean_folder_name(std::string_view name);

// True for "", ".", ".." and any other name made only of dots.
bool isOnlyDots(std::string_view name);

} // namespace lumora::host
