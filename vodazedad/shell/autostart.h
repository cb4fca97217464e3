#pragma once

#include "common/result.h"

#include <string>
#include <vector>

namespace vz {

// Programs the desktop starts when a user logs on, machine-wide (the autostart entries
// every user's session reads). An entry has a name and the program with its arguments.
class AutostartEntries {
public:
    virtual ~AutostartEntries() = default;
    virtual Result<void> write(const std::string& name, const std::string& program, const std::vector<std::string>& arguments) = 0;
    // Removing an entry that is not there is success.
    virtual Result<void> remove(const std::string& name) = 0;
};

} // namespace vz
