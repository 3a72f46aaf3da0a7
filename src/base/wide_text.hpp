// Windows only: this program's text is UTF-8 throughout; Windows' own calls
// take UTF-16. These two convert at that border. A malformed sequence becomes
// U+FFFD rather than an error.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

} // namespace lumora
