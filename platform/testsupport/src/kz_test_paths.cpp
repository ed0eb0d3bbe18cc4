// Paths in the source and build trees of a test program (kz_test_paths.h).
#include "kz_test_paths.h"

#include <mutex>
#include <set>
#include <string>

namespace {

const char *kept(const std::string &path)
{
    static std::mutex mu;
    static std::set<std::string> paths;
    std::lock_guard<std::mutex> g(mu);
    return paths.insert(path).first->c_str();
}

} // namespace

const char *kz_test_source_path(const char *rel)
{
    return kept(std::string(kz_test_source_dir()) + "/" + rel);
}

const char *kz_test_binary_path(const char *rel)
{
    return kept(std::string(kz_test_binary_dir()) + "/" + rel);
}
