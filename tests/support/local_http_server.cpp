/*
 * Runs a loopback HTTP server on its own thread so tests can fetch fixed bodies, redirects,
 * truncated or trickled bodies, and then check which requests arrived. The constructor binds a
 * kernel-chosen port, makes an eventfd for stopping, and starts run() last. run() accepts one
 * connection at a time and hands it to answer(), which parses the request head, records it and
 * sends a reply. The serve, redirect and forget calls change the path table under m_mutex at any
 * time, and each change applies from the next request on. The destructor signals the eventfd and
 * joins the thread before closing the sockets.
 */
#include "tests/support/local_http_server.h"

#include "common/text.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vz::test {

namespace {

// Loops because send may write only part of the buffer. It stops quietly on an error or a closed
// peer, and MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE in the test process.
void sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

LocalHttpServer::LocalHttpServer()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel pick a free port, and getsockname below reads back which one it
    // chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the test's HTTP server cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    // Started last so that m_listen, m_port and m_stop are all set before run() reads them.
    m_thread = std::thread([this] { run(); });
}

LocalHttpServer::~LocalHttpServer()
{
    std::uint64_t one = 1;
    if (::write(m_stop, &one, sizeof one) != sizeof one)
        std::terminate(); // the thread would never end
    // Joined before the descriptors are closed, so the thread never polls a closed or reused
    // descriptor.
    m_thread.join();
    ::close(m_stop);
    ::close(m_listen);
}

std::string LocalHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void LocalHttpServer::serve(const std::string& path, std::string body)
{
    std::lock_guard lock(m_mutex);
    // Replaces any earlier entry for the path, so a test can change what a path returns between
    // requests.
    m_resources[path] = Resource { std::move(body), 0, false, {}, {} };
}

void LocalHttpServer::serveSlowly(const std::string& path, std::string body, std::chrono::milliseconds perByte)
{
    std::lock_guard lock(m_mutex);
    m_resources[path] = Resource { std::move(body), 0, false, {}, perByte };
}

void LocalHttpServer::serveCut(const std::string& path, std::string body, std::size_t sentBytes)
{
    std::lock_guard lock(m_mutex);
    m_resources[path] = Resource { std::move(body), sentBytes, true, {}, {} };
}

void LocalHttpServer::redirect(const std::string& path, const std::string& location)
{
    std::lock_guard lock(m_mutex);
    // A non-empty location is what makes answer() reply 302 instead of sending a body.
    m_resources[path] = Resource { {}, 0, false, location, {} };
}

void LocalHttpServer::forget(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_resources.erase(path);
}

std::vector<LocalHttpServer::Request> LocalHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Compares the raw request target, so "/a?x=1" is not counted for "/a".
int LocalHttpServer::requestCount(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& request : m_requests)
        count += request.path == path ? 1 : 0;
    return count;
}

void LocalHttpServer::run()
{
    for (;;) {
        // Rebuilt on each round because poll writes the revents fields.
        pollfd fds[2] = { { m_listen, POLLIN, 0 }, { m_stop, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Checked before accept, so a connection still pending at shutdown gets no answer.
        if (fds[1].revents)
            return;
        int connection = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Each recv then waits at most 2 s, so a client that never finishes its head cannot block
        // the only serving thread for long.
        timeval timeout { 2, 0 };
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Connections are answered one after another, so a trickled body delays every other client
        // until it ends.
        answer(connection);
        ::close(connection);
    }
}

void LocalHttpServer::answer(int connection)
{
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the head, or until 64 KiB. Any request body or extra
    // bytes are ignored.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    std::size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    std::size_t space = first.find(' ');
    std::size_t secondSpace = first.find(' ', space + 1);
    if (space == std::string::npos || secondSpace == std::string::npos)
        return;
    // For "GET /file.bin HTTP/1.1", space is 3 and secondSpace is 13, which gives substr(4, 9) =
    // "/file.bin". The method is never checked.
    request.path = first.substr(space + 1, secondSpace - space - 1);
    for (std::size_t at = lineEnd + 2; at < head.size();) {
        std::size_t end = head.find("\r\n", at);
        // An empty line (end == at) marks the end of the headers.
        if (end == std::string::npos || end == at)
            break;
        std::string line = head.substr(at, end - at);
        if (auto colon = line.find(':'); colon != std::string::npos)
            request.headers[text::toLower(line.substr(0, colon))] = text::trim(line.substr(colon + 1));
        at = end + 2;
    }

    Resource resource;
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the lookup, so requests that get a 404 are counted too.
        m_requests.push_back(request);
        if (auto it = m_resources.find(request.path); it != m_resources.end()) {
            // Copied under the lock so the slow send below runs without holding m_mutex.
            resource = it->second;
            found = true;
        }
    }
    if (!found) {
        sendAll(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (!resource.location.empty()) {
        sendAll(connection, "HTTP/1.1 302 Found\r\nLocation: " + resource.location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + std::to_string(resource.body.size()) + "\r\nConnection: close\r\n\r\n");
    // A trickled body ignores cut. For example, 10 bytes at 100 ms each take about 1 s.
    if (resource.perByte.count() > 0) {
        // One byte at a time until the client gives up (the send fails) or all is sent.
        for (char byte : resource.body) {
            if (::send(connection, &byte, 1, MSG_NOSIGNAL) != 1)
                return;
            std::this_thread::sleep_for(resource.perByte);
        }
        return;
    }
    // The length already announced is the whole body. For a 1000-byte body with sentBytes 100, the
    // client gets "Content-Length: 1000", then 100 bytes, then the connection closes.
    sendAll(connection, resource.cut ? resource.body.substr(0, resource.sentBytes) : resource.body);
}

} // namespace vz::test
