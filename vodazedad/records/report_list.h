#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The list the logs, report and quarantine screens show: a report-style list with
// check boxes, one text per column, a small picture and a colour per row. Plain data a
// view shows as it is; the screens' models fill it.
namespace vz::records {

// A row without a picture.
inline constexpr int NoImage = -1;

// The pictures of the list's image list of seven small icons. A scan row shows its
// outcome: the green tick for a clean scan, the warning sign for warnings and for an
// aborted scan, the red cross for infections (its scan type is in the Task column).
namespace ListImage {
inline constexpr int Cleaned = 0;   // a clean scan; rows of the report's "Cleaned files" tab
inline constexpr int Infected = 2;  // a scan with infections; rows of the "Infected files" tab
inline constexpr int Warnings = 3;  // a scan with warnings or aborted; rows of the "Warnings" tab
inline constexpr int Info = 4;      // an info entry such as "Startup"
inline constexpr int Count = 7;
} // namespace ListImage

struct ListColumn {
    std::string title;
    // Pixels; for the column that takes the rest of the list, the pixels of the
    // list's width that the other columns take.
    int width = 0;
    bool takesRest = false;
    // The column shows file paths: the list gives it its spare width and shortens its
    // texts in the middle, where the other columns would cut them at the end.
    bool holdsPaths = false;

    int widthIn(int listWidth) const { return takesRest ? listWidth - width : width; }
    bool operator==(const ListColumn&) const = default;
};

inline ListColumn fixedColumn(std::string title, int pixels) { return { std::move(title), pixels, false }; }
inline ListColumn restColumn(std::string title, int lessPixels) { return { std::move(title), lessPixels, true }; }
inline ListColumn pathColumn(ListColumn c)
{
    c.holdsPaths = true;
    return c;
}

struct ListRow {
    std::vector<std::string> texts; // one per column
    int image = NoImage;
    std::string colour;             // "RRGGBB" as the HTML export colours the row; empty: none
    std::string note;               // why the last action left this row in place; empty: nothing to say
    bool ticked = false;
};

class ReportList {
public:
    ReportList() = default;
    ReportList(std::vector<ListColumn> columns, std::vector<ListRow> rows);

    const std::vector<ListColumn>& columns() const { return m_columns; }
    const std::vector<ListRow>& rows() const { return m_rows; }
    std::size_t size() const { return m_rows.size(); }

    // A row outside the list is left alone.
    void setTicked(std::size_t row, bool ticked);
    void selectAll();
    // The ticked rows from top to bottom.
    std::vector<std::size_t> tickedRows() const;
    void setNote(std::size_t row, std::string note);

private:
    std::vector<ListColumn> m_columns;
    std::vector<ListRow> m_rows;
};

} // namespace vz::records
