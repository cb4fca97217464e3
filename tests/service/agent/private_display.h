#pragma once

#include <string>
#include <sys/types.h>

namespace vz::test {

// An X display of the test's own (Xvfb, which picks a free number), open to every
// local user, ended with this object: for what the offscreen platform cannot show,
// such as a tray icon through the desktop's StatusNotifierItem host.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N"; empty when Xvfb did not start.
    const std::string& name() const { return m_name; }

private:
    pid_t m_server = -1;
    std::string m_name;
};

} // namespace vz::test
