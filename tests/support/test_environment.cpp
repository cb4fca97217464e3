/*
 * Helpers for tests: a scoped environment variable, build paths baked in at compile time, a root
 * check, a base64 encoder, and ways to run code as the unprivileged user. runAsUnprivileged forks,
 * lets the child drop to nobody through becomeNobody when it is root, and turns the child's exit
 * status into fn's answer.
 */
#include "tests/support/test_environment.h"

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::test {

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name)
{
    // The value is copied because setenv may invalidate getenv's pointer. An empty optional means
    // the variable was unset, so the destructor unsets it again instead of setting it empty.
    if (const char* old = std::getenv(name))
        m_old = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

std::string builtAppDir()
{
    return VZ_TEST_APPDIR;
}

std::string sourceDir()
{
    return VZ_SOURCE_DIR;
}

std::string binaryDir()
{
    return VZ_BINARY_DIR;
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

std::string standardTestFile()
{
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-" + "TEST-FILE!$H+H*";
}

std::string base64(std::string_view bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each 3 input bytes become 4 characters, with '=' for each missing byte. "Ma" gives v =
    // 0x4D6100, indices 19, 22, 4, then padding: "TWE=".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

bool becomeNobody()
{
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (passwd* pw = ::getpwnam("nobody")) {
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    // In this order because after setuid the process lacks the right to change groups or gid.
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

bool runAsUnprivileged(const std::function<bool()>& fn)
{
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // When not root, fn runs as the current user unchanged. Failing to drop to nobody exits
        // with 3, which reads as false.
        if (::geteuid() == 0 && !becomeNobody())
            ::_exit(3);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    // A signal or any non-zero exit counts as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vz::test
