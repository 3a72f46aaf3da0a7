// Decoding base64url (RFC 4648, the URL alphabet), as tokens carry it.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

// The bytes the text stands for; trailing "=" padding may be there or not.
// Throws std::invalid_argument with a description of the fault: "base64 string
// is not of the correct length" or "invalid character in base64 string".
std::string decodeBase64Url(std::string_view text);

} // namespace lumora
