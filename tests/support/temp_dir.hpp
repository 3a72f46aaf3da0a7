// A fresh directory under the system's temporary folder, removed with its content.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumora::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);
// Every entry below `root`, as relative paths, sorted.
std::vector<std::string> listTree(const std::filesystem::path& root);

} // namespace lumora::test
