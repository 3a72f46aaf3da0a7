// The Range header of a GET (RFC 9110, section 14), for one range of bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumora::demo {

struct ByteRange {
    enum class Kind {
        Whole,          // no usable Range header: answer 200 with every byte
        Part,           // answer 206 with bytes first..last (inclusive)
        Unsatisfiable,  // answer 416 with "Content-Range: bytes */size"
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// An absent, malformed or multi-range header gives Whole (a server may ignore
// a Range header); an end beyond the file is clamped to its last byte.
ByteRange parseByteRange(std::string_view header, std::uint64_t size);

} // namespace lumora::demo
