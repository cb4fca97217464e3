#pragma once

#include "vodazedad/app/app_services.h"
#include "vodazedad/records/logs_screen.h"
#include "vodazedad/records/quarantine_manager.h"
#include "vodazedad/records/scan_report_view.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QTabBar;
class QTreeWidget;

namespace vz::records {
class QuarantineFiles;
}

namespace vz::app {

class ContentBox;
class SkinSet;

// Shows a ReportList (columns, rows, ticks, colours, notes) in a tree widget, and
// reads the ticks back into it.
class ReportListWidget {
public:
    static void fill(QTreeWidget* view, const records::ReportList& list, const SkinSet* skin, bool tickable);
    static std::vector<std::size_t> ticked(QTreeWidget* view);
};

// The Report screen: summary, statistics and the three tabs of one scan report.
class ReportScreen : public QWidget {
    Q_OBJECT
public:
    explicit ReportScreen(QWidget* parent = nullptr);
    void applySkin(const SkinSet& skin);
    void open(const std::string& reportPath);
    // Shows tab 1, 2 or 3 as if the user had chosen it.
    void selectTab(int tab);
    const records::ScanReportView& view() const { return m_view; }

signals:
    void back();

private:
    void showTab(int tab);

    records::ScanReportView m_view;
    const SkinSet* m_skin = nullptr;
    ContentBox* m_summaryBox;
    ContentBox* m_statsBox;
    QLabel* m_summary;
    QLabel* m_statsLabels;
    QLabel* m_statsValues;
    QTabBar* m_tabs;
    QTreeWidget* m_list;
    QPushButton* m_back;
};

// The Logs screen: scans, infections and quarantine lists; Delete, Export, Select All;
// a double click on a scan opens its report.
class LogsScreenWidget : public QWidget {
    Q_OBJECT
public:
    LogsScreenWidget(AppServices& services, QWidget* parent = nullptr);
    void applySkin(const SkinSet& skin);
    void refresh();

signals:
    void openReport(const std::string& path);

private:
    void show(records::ViewMode mode);

    AppServices& m_services;
    records::LogsScreen m_model;
    const SkinSet* m_skin = nullptr;
    ContentBox* m_box;
    QTabBar* m_tabs;
    QTreeWidget* m_list;
};

// The Quarantine screen: the quarantined items; Restore File, Delete, Select All.
class QuarantineScreenWidget : public QWidget {
    Q_OBJECT
public:
    QuarantineScreenWidget(AppServices& services, records::QuarantineFiles& files, QWidget* parent = nullptr);
    void applySkin(const SkinSet& skin);
    void refresh();

private:
    void act(bool restore);

    AppServices& m_services;
    records::QuarantineManager m_model;
    const SkinSet* m_skin = nullptr;
    ContentBox* m_box;
    QTreeWidget* m_list;
};

// The Schedule screen: the schedule table's signature update and scan entries.
class ScheduleScreenWidget : public QWidget {
    Q_OBJECT
public:
    ScheduleScreenWidget(AppServices& services, QWidget* parent = nullptr);
    void applySkin(const SkinSet& skin);
    void refresh();

private:
    AppServices& m_services;
    const SkinSet* m_skin = nullptr;
    ContentBox* m_box;
    QTreeWidget* m_list;
};

} // namespace vz::app
