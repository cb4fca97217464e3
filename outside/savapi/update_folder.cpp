// The update folder the definitions program publishes for the signature update.
#include "outside/savapi/update_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vz::savapi {

namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool published(const std::string& name)
{
    return name != UpdateListName && !name.empty() && name[0] != '.' && !name.ends_with(".part");
}

} // namespace

std::string md5OfFile(const std::string& path)
{
    Descriptor file { ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) };
    struct stat st;
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return {};
    char block[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block, static_cast<std::size_t>(n)) != 1)
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += Hex[digest[i] >> 4];
        text += Hex[digest[i] & 15];
    }
    return text;
}

std::vector<std::string> writeUpdateList(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !entry.is_symlink() && published(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string list;
    for (const auto& name : names) {
        std::string digest = md5OfFile((fs::path(folder) / name).string());
        if (digest.empty())
            throw std::runtime_error("cannot read " + (fs::path(folder) / name).string());
        list += "FILE=" + name + "\r\nMD5=" + digest + "\r\n";
    }
    const std::string target = (fs::path(folder) / UpdateListName).string();
    const std::string temporary = target + ".part";
    ::unlink(temporary.c_str());
    Descriptor out { ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644) };
    if (out.fd < 0)
        throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
    std::size_t written = 0;
    while (written < list.size()) {
        ssize_t n = ::write(out.fd, list.data() + written, list.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int cause = n < 0 ? errno : ENOSPC;
            ::unlink(temporary.c_str());
            throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(cause));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(out.fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        int cause = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + target + ": " + std::strerror(cause));
    }
    return names;
}

} // namespace vz::savapi
