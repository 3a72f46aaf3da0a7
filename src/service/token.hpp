// Reading the customer identifier out of the bearer token (a JSON Web Token).
// Only the payload is decoded; the signature is the service's business and is
// not checked here.
#pragma once

#include "service/json_read.hpp"

#include <stdexcept>
#include <string>

namespace lumora::service {

class TokenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The payload of the token, parsed; throws TokenError with the messages the
// login shows ("Invalid token specified: ...").
Json decodeTokenPayload(const Json& token);

} // namespace lumora::service
