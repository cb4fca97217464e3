#pragma once

#include <QWidget>

#include <vector>

class QLabel;

namespace vz::app {

class ContentBox;
class LinkButton;
class SkinSet;

// The Scan screen: the full scan and the selective scans, each a link with its
// description; a click reaches the main window as the link's command (1075 to 1081).
class ScanLinksScreen : public QWidget {
    Q_OBJECT
public:
    explicit ScanLinksScreen(QWidget* parent = nullptr);
    void applySkin(const SkinSet& skin);
    LinkButton* link(std::uint32_t linkCommand) const;

signals:
    void linkCommand(std::uint32_t id);

private:
    struct Entry {
        std::uint32_t command;
        const char* icon;
        LinkButton* link;
        QLabel* picture;
        QLabel* description;
    };
    ContentBox* m_full;
    ContentBox* m_selective;
    std::vector<Entry> m_entries;
};

} // namespace vz::app
