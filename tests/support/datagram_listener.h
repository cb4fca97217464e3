#pragma once

// A Unix datagram socket of a test's own, bound where a program sends its log lines
// (a stand-in for the journal's socket or /dev/log).
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vz::test {

class DatagramListener {
public:
    explicit DatagramListener(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        bound = m_fd >= 0 && path.size() < sizeof(address.sun_path)
            && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~DatagramListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DatagramListener(const DatagramListener&) = delete;
    DatagramListener& operator=(const DatagramListener&) = delete;

    // The next datagram, or nothing within `milliseconds`.
    std::optional<std::string> receive(int milliseconds = 1000)
    {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, milliseconds) != 1)
            return std::nullopt;
        std::string buffer(65536, '\0');
        const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (got < 0)
            return std::nullopt;
        buffer.resize(static_cast<std::size_t>(got));
        return buffer;
    }

    bool bound = false;

private:
    int m_fd;
};

} // namespace vz::test
