#pragma once

#include "common/records/record_location.h"
#include "common/result.h"
#include "vodazedad/records/view_mode.h"

#include <string>
#include <string_view>

// The Export button of the logs screen: the record file behind the view as an HTML
// table, one row per entry in file order.
namespace vz::records {

// What the save dialogue offers: HTML files, ".html" added to a name without one.
inline constexpr std::string_view ExportFilterName = "HTML Files (*.HTML)";
inline constexpr std::string_view ExportFilterPattern = "*.html";
inline constexpr std::string_view ExportDefaultSuffix = "html";

// The whole export: the header with the view's title and heading cells, a row per
// entry (scans: scan entries only; quarantine: items with a former path) and
// "</table>\n". Record texts are HTML-escaped (htmlText), the markup is fixed. A
// record file that cannot be read gives the table without rows.
std::string exportHtml(const RecordLocation& location, ViewMode mode);

// Writes the export to `target`, the file the user chose. The file is replaced whole
// through a temporary file beside it and a rename: a failure leaves the old file as
// it was, and a link at `target` is replaced, never written through.
Result<void> exportLogs(const RecordLocation& location, ViewMode mode, std::string_view target);

} // namespace vz::records
