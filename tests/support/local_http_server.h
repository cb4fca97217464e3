#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vz::test {

// A small HTTP/1.1 server on 127.0.0.1 (a port the kernel picks) for tests of
// downloads. It answers GET requests one connection at a time from a table of paths:
// a whole body, a body cut off after some bytes (the length announced is the whole
// one, then the connection is closed), or a redirect; 404 for anything else. It
// remembers every request with its headers.
class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // "http://127.0.0.1:PORT"
    std::string baseUrl() const;

    void serve(const std::string& path, std::string body);
    void serveCut(const std::string& path, std::string body, std::size_t sentBytes);
    // The body one byte every `perByte`, as a server that trickles ties a client up.
    void serveSlowly(const std::string& path, std::string body, std::chrono::milliseconds perByte);
    void redirect(const std::string& path, const std::string& location);
    void forget(const std::string& path);

    struct Request {
        std::string path;
        std::map<std::string, std::string> headers; // names in lower case
    };
    std::vector<Request> requests() const;
    int requestCount(const std::string& path) const;

private:
    struct Resource {
        std::string body;
        std::size_t sentBytes = 0;
        bool cut = false;
        std::string location;
        std::chrono::milliseconds perByte {};
    };

    void run();
    void answer(int connection);

    int m_listen = -1;
    int m_stop = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, Resource> m_resources;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

} // namespace vz::test
