/*
 * Reads the relocation variables of the environment, falling back to the built-in defaults when
 * one is unset or empty.
 */
#include "common/environment.h"

#include <cstdlib>

namespace vz::environment {

std::string variable(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string {};
}

std::string runtimeFolder()
{
    std::string dir = variable(RuntimeDirVariable);
    if (dir.empty())
        dir = DefaultRuntimeDir;
    // Trailing slashes go but a lone "/" stays: "/tmp/vz//" becomes "/tmp/vz".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string engineUser()
{
    const std::string user = variable(EngineUserVariable);
    return user.empty() ? std::string(DefaultEngineUser) : user;
}

std::vector<std::string> guardRoots()
{
    std::vector<std::string> roots;
    const std::string value = variable(GuardRootsVariable);
    std::size_t start = 0;
    // The <= also visits the part after the last ":"; empty parts are dropped, so "/a/::/b" gives
    // "/a" and "/b".
    while (start <= value.size()) {
        std::size_t end = value.find(':', start);
        if (end == std::string::npos)
            end = value.size();
        std::string root = value.substr(start, end - start);
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        if (!root.empty())
            roots.push_back(root);
        start = end + 1;
    }
    return roots;
}

bool withinGuardRoots(std::string_view mountPoint, const std::vector<std::string>& roots)
{
    if (roots.empty())
        return true;
    for (const std::string& root : roots) {
        // Checked apart, since no "/" follows the root "/" in a mount point such as "/home".
        if (root == "/")
            return true;
        // Whole parts only: root "/mnt/t" matches "/mnt/t" and "/mnt/t/x", not "/mnt/tmp".
        if (mountPoint.starts_with(root) && (mountPoint.size() == root.size() || mountPoint[root.size()] == '/'))
            return true;
    }
    return false;
}

} // namespace vz::environment
