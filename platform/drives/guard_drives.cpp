#include "platform/drives/guard_drives.h"

#include "common/environment.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {

namespace {

constexpr const char* kHeader = "vodazedad-drives 1";

// Spaces, control characters and "\" as the mount table writes them ("\040").
std::string escapeField(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || c == '\\' || byte == 0x7F) {
            char code[5];
            std::snprintf(code, sizeof code, "\\%03o", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string identityOf(const struct stat& status)
{
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) + ":"
        + std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
}

} // namespace

std::string guardDrivesPath()
{
    return environment::runtimeFolder() + "/driver/drives";
}

Result<void> publishDrives(const std::string& path, const std::vector<Drive>& drives)
{
    std::string text = std::string(kHeader) + "\n";
    for (const Drive& drive : drives) {
        text += drive.letter;
        text += " " + std::to_string(static_cast<unsigned>(drive.type)) + " " + std::to_string(drive.device) + " " + escapeField(drive.root) + "\n";
    }
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            return Error::fromErrno("write", errno ? errno : EIO, temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Error::fromErrno("rename", error, path);
    }
    return Success {};
}

Result<std::vector<Drive>> readPublishedDrives(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Error::fromErrno("open", errno ? errno : ENOENT, path);
    std::string line;
    if (!std::getline(in, line) || line != kHeader)
        return Error::withText("read", path + ": not a drive list");
    std::vector<Drive> drives;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string letter;
        unsigned type = 0;
        std::uint64_t device = 0;
        std::string root;
        if (!(fields >> letter >> type >> device >> root) || letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z' || type > 6)
            return Error::withText("read", path + ": a malformed drive line");
        root = unescapeMountField(root);
        if (root.empty() || root.front() != '/' || root.back() != '/')
            return Error::withText("read", path + ": a drive root that is no folder path");
        drives.push_back(Drive { letter[0], std::move(root), static_cast<DriveType>(type), device });
    }
    return drives;
}

GuardDrives::GuardDrives(MountTableDrives source)
    : m_source(std::move(source))
{
    auto entries = m_source.mountEntries();
    if (entries.ok()) {
        m_table = m_letters.update(std::move(entries).value());
    } else {
        // As MountTableDrives: "/" alone, so that the root file system is still watched.
        m_table.lettered = m_source.drives();
    }
}

std::vector<Drive> GuardDrives::drives() const
{
    std::lock_guard lock(m_lock);
    return m_table.lettered;
}

std::vector<Drive> GuardDrives::unlettered() const
{
    std::lock_guard lock(m_lock);
    return m_table.unlettered;
}

bool GuardDrives::refresh()
{
    auto entries = m_source.mountEntries();
    if (!entries.ok())
        return false;
    std::lock_guard lock(m_lock);
    StableDriveLetters::Table table = m_letters.update(std::move(entries).value());
    auto same = [](const std::vector<Drive>& a, const std::vector<Drive>& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].letter != b[i].letter || a[i].root != b[i].root || a[i].device != b[i].device || a[i].type != b[i].type)
                return false;
        }
        return true;
    };
    const bool changed = !same(table.lettered, m_table.lettered) || !same(table.unlettered, m_table.unlettered);
    m_table = std::move(table);
    return changed;
}

PublishedDrives::PublishedDrives(std::string path, MountTableDrives fallback)
    : m_path(std::move(path))
    , m_fallback(std::move(fallback))
{
}

std::vector<Drive> PublishedDrives::drives() const
{
    struct stat status {};
    if (::stat(m_path.c_str(), &status) != 0)
        return m_fallback.drives();
    std::lock_guard lock(m_lock);
    const std::string identity = identityOf(status);
    if (identity != m_readIdentity) {
        auto read = readPublishedDrives(m_path);
        if (!read.ok())
            return m_fallback.drives();
        m_read = std::move(read).value();
        m_readIdentity = identity;
    }
    return m_read;
}

} // namespace vz::platform
