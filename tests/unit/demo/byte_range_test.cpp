/*
 * Checks parseByteRange against a table of Range header values and file sizes. Results are a part
 * with inclusive first and last bytes, the whole file, or unsatisfiable. Suffix and open ranges
 * are clamped to the file, the unit and "=" accept other spacing and letter case, and malformed or
 * multiple ranges fall back to the whole file.
 */
#include "byte_range.hpp"

#include <gtest/gtest.h>

using namespace lumora::demo;
using Kind = ByteRange::Kind;

TEST(DemoByteRange, Table) {
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first, last;
    };
    const Case cases[] = {
        {"", 1000, Kind::Whole, 0, 0},
        {"bytes=0-99", 1000, Kind::Part, 0, 99},
        {"bytes=100-", 1000, Kind::Part, 100, 999},
        {"bytes=-100", 1000, Kind::Part, 900, 999},
        {"bytes=-5000", 1000, Kind::Part, 0, 999},       // a suffix longer than the file: all of it
        {"bytes=990-5000", 1000, Kind::Part, 990, 999},  // the end is clamped
        {"bytes=999-999", 1000, Kind::Part, 999, 999},
        {"Bytes = 5-9", 1000, Kind::Part, 5, 9},
        {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=2000-3000", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
        {"bytes=9-5", 1000, Kind::Whole, 0, 0},          // invalid: ignored
        {"bytes=0-1,5-9", 1000, Kind::Whole, 0, 0},      // several ranges: the whole file
        {"items=0-9", 1000, Kind::Whole, 0, 0},
        {"bytes=a-b", 1000, Kind::Whole, 0, 0},
        {"bytes=-", 1000, Kind::Whole, 0, 0},
        {"bytes=5", 1000, Kind::Whole, 0, 0},
    };
    for (const auto& c : cases) {
        ByteRange r = parseByteRange(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        // first and last are only compared for Part results; the table's zeros elsewhere are never
        // checked.
        if (c.kind == Kind::Part) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.last, c.last) << c.header;
        }
    }
}
