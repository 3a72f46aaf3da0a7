/*
 * Creates a uniquely named directory under the system temporary folder and deletes it with its
 * contents when the object goes. It also provides whole-file byte reads and writes, and a sorted
 * listing of a tree.
 */
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace lumora::test {

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, hence the mutable string buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumora-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions are restored on the top directory first so that remove_all can enter it;
    // errors go to `ec` so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    // Missing parent directories are created first.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::vector<std::string> listTree(const std::filesystem::path& root) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(root)) return out;
    // Lexical, so an entry that another thread removes meanwhile does not make it fail.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(it->path().lexically_relative(root).generic_string());
    // Sorted so that comparisons do not depend on the order in which the directory is walked.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace lumora::test
