#pragma once

#include "common/result.h"

#include <cstddef>
#include <string>
#include <string_view>

// A folder of signature databases as the distribution's signature updater keeps it
// (/var/lib/clamav): which of its files are databases, and one stamp for all of them,
// so that a changed database is noticed with a few stat calls and without compiling.
namespace vz::schedule {

// A database the definitions compiler takes from a folder: a signed container (.cvd,
// .cld, .cud) or a plain database of a kind libclamav loads. The updater's own state
// files (freshclam.dat, mirrors.dat) are none, so their change starts no update.
bool isSignatureDatabaseName(std::string_view name);

struct DatabaseFolder {
    std::size_t databases = 0;
    // Each database's name, size and modification time in nanoseconds, in name
    // order, folded into 16 hexadecimal digits.
    std::string stamp;
};

// Reads the folder (following links to its files); an unreadable folder is an error.
Result<DatabaseFolder> readDatabaseFolder(std::string_view folder);

} // namespace vz::schedule
