/*
 * Holds a list's columns and rows and changes only their ticks and notes; setTicked and setNote
 * ignore row numbers outside the list.
 */
#include "vodazedad/records/report_list.h"

namespace vz::records {

ReportList::ReportList(std::vector<ListColumn> columns, std::vector<ListRow> rows)
    : m_columns(std::move(columns))
    , m_rows(std::move(rows))
{
}

void ReportList::setTicked(std::size_t row, bool ticked)
{
    if (row < m_rows.size())
        m_rows[row].ticked = ticked;
}

void ReportList::selectAll()
{
    for (auto& r : m_rows)
        r.ticked = true;
}

std::vector<std::size_t> ReportList::tickedRows() const
{
    std::vector<std::size_t> ticked;
    // Indices come out ascending, which is the top-to-bottom order the quarantine actions walk.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].ticked)
            ticked.push_back(i);
    }
    return ticked;
}

void ReportList::setNote(std::size_t row, std::string note)
{
    if (row < m_rows.size())
        m_rows[row].note = std::move(note);
}

} // namespace vz::records
