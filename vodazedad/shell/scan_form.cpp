/*
 * Turns a "--scan" command line into absolute paths, and packs those paths into or unpacks them
 * from the zero-separated message sent to a running window. parseScanForm resolves relative paths
 * through absolute() and drops every target on the first problem. encodeScanHandOver checks the
 * total size and each path before building the bytes, and decodeScanHandOver applies the same
 * per-path rules to incoming data.
 */
#include "vodazedad/shell/scan_form.h"

namespace vz {

namespace {

std::string absolute(std::string_view path, std::string_view workingFolder)
{
    if (!path.empty() && path.front() == '/')
        return std::string(path);
    // Each leading "./" is dropped together with the slashes after it: "././/a" becomes "a", and a
    // lone "./" leaves nothing, which yields the working folder itself.
    while (path.size() >= 2 && path[0] == '.' && path[1] == '/') {
        path.remove_prefix(2);
        while (!path.empty() && path.front() == '/')
            path.remove_prefix(1);
    }
    std::string out(workingFolder);
    if (path.empty() || path == ".")
        return out;
    // parseScanForm reaches here with a relative path only when the working folder starts with
    // '/', so back() has a character; "/home/u" and "/home/u/" both give "/home/u/a".
    if (out.back() != '/')
        out += '/';
    out += path;
    return out;
}

} // namespace

bool isScanForm(const std::vector<std::string>& arguments)
{
    return !arguments.empty() && arguments.front() == ScanFormSwitch;
}

ScanForm parseScanForm(const std::vector<std::string>& arguments, std::string_view workingFolder)
{
    ScanForm out;
    if (!isScanForm(arguments)) {
        out.problem = "the scan form begins with --scan";
        return out;
    }
    std::size_t first = 1;
    if (arguments.size() > 1 && arguments[1] == "--")
        first = 2;
    if (first >= arguments.size()) {
        out.problem = "no file or folder to scan was named";
        return out;
    }
    for (std::size_t i = first; i < arguments.size(); ++i) {
        const std::string& path = arguments[i];
        if (path.empty()) {
            // The number is the 1-based position in the whole list, "--scan" included: an empty
            // third argument is reported as argument 3.
            out.problem = "an empty path was given (argument " + std::to_string(i + 1) + ")";
            break;
        }
        if (path.front() != '/' && (workingFolder.empty() || workingFolder.front() != '/')) {
            out.problem = "the working folder is unknown, so " + path + " cannot be found";
            break;
        }
        out.targets.push_back(absolute(path, workingFolder));
    }
    // Paths collected before the problem are dropped, so the command never scans only part of the
    // list.
    if (!out.problem.empty())
        out.targets.clear();
    return out;
}

std::optional<std::vector<std::uint8_t>> encodeScanHandOver(const std::vector<std::string>& targets)
{
    // Each piece counts its own bytes plus a zero byte: the 10-byte tag and one path "/a" need 11
    // + 3 = 14 bytes. An empty list, or a total over MaxScanHandOverBytes, is refused before
    // anything is built.
    std::size_t size = ScanHandOverTag.size() + 1;
    for (const auto& t : targets)
        size += t.size() + 1;
    if (targets.empty() || size > MaxScanHandOverBytes)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(size);
    auto put = [&out](std::string_view s) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    };
    put(ScanHandOverTag);
    for (const auto& t : targets) {
        // An empty path, a relative path or one holding a zero byte would break the zero-separated
        // layout, so the whole message is refused.
        if (t.empty() || t.front() != '/' || t.find('\0') != std::string::npos)
            return std::nullopt;
        put(t);
    }
    return out;
}

std::optional<std::vector<std::string>> decodeScanHandOver(std::string_view data)
{
    // The data must be longer than the tag, so the zero byte after the tag exists to be checked.
    if (data.size() <= ScanHandOverTag.size() || data.substr(0, ScanHandOverTag.size()) != ScanHandOverTag
        || data[ScanHandOverTag.size()] != '\0')
        return std::nullopt;
    data.remove_prefix(ScanHandOverTag.size() + 1);
    std::vector<std::string> out;
    while (!data.empty()) {
        auto end = data.find('\0');
        // npos means the last path has no closing zero byte, end 0 means an empty path, and a path
        // not starting with '/' is relative; each rejects the whole message.
        if (end == std::string_view::npos || end == 0 || data.front() != '/')
            return std::nullopt;
        out.emplace_back(data.substr(0, end));
        data.remove_prefix(end + 1);
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

} // namespace vz
