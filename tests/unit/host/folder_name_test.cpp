#include "host/folder_name.hpp"

#include <gtest/gtest.h>

using lumora::host::clean_folder_name;

TEST(CleanFolderName, ReplacesForbiddenCharactersAndTrimsUnicodeSpace) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Rock", "Rock"},
        {"  Rock/Pop: 80s  ", "Rock_Pop_ 80s"},
        {"AC/DC", "AC_DC"},
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there", "tab_here"},
        {"\tlead", "_lead"},  // control characters are replaced before trimming, so they stay
        {std::string("nul\0x", 5), "nul_x"},
        {"\x1f\x7f", "_\x7f"},  // 127 is not a control character here
        {"   ", ""},
        {"\u00a0\u2003Café\u3000", "Café"},  // no-break space, em space, ideographic space
        {"\u200bzero width", "\u200bzero width"},  // not White_Space
        {" events ", "events"},
        {"Events", "Events"},
        {"..", ".."},
        {" . ", "."},
        {"日本語 ", "日本語"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_folder_name(c.in), c.out) << "input: " << c.in;
}

TEST(CleanFolderName, MalformedUtf8IsKeptAsNonSpace) {
    EXPECT_EQ(clean_folder_name(" \xff\xfe "), "\xff\xfe");
    EXPECT_EQ(clean_folder_name("\xe2\x80"), "\xe2\x80");  // cut-off three-byte sequence
}
