#pragma once

#include "common/result.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vz::platform {
class WindowThread;
}

namespace vz::app {

// The main window as other programs reach it: an endpoint titled after its handle,
// served on a thread of its own. Only this user's programs and root reach it (others
// are refused, answered 0 and named on standard error). A probe is answered 1; the
// wish to come to the front, the commands and the scan form's paths (answered 1 when
// well-formed, else 0) arrive on the window's thread as signals.
class InstanceWindow : public QObject {
    Q_OBJECT
public:
    // A fresh non-zero handle and its endpoint in the runtime folder.
    static Result<std::unique_ptr<InstanceWindow>> open();
    ~InstanceWindow() override;

    std::uint32_t handle() const { return m_handle; }
    std::string title() const;

signals:
    void bringToFront();
    void command(std::uint32_t id);
    // A second start's "--scan PATH...": the absolute paths it named.
    void scanPaths(std::vector<std::string> paths);

private:
    explicit InstanceWindow(std::uint32_t handle);
    std::uint32_t m_handle;
    std::unique_ptr<platform::WindowThread> m_thread;
};

} // namespace vz::app
