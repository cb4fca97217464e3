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

    QTabBar* tabs() const { return m_tabs; }
    QTreeWidget* list() const { return m_list; }
    // Shown to users outside the installation's administrators.
    QLabel* notAdministratorNote() const { return m_notAdministrator; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* selectAllButton() const { return m_selectAll; }

signals:
    void openReport(const std::string& path);

private:
    void show(records::ViewMode mode);
    void exportList();

    AppServices& m_services;
    records::LogsScreen m_model;
    const SkinSet* m_skin = nullptr;
    ContentBox* m_box;
    QTabBar* m_tabs;
    QLabel* m_notAdministrator;
    QTreeWidget* m_list;
    QPushButton* m_export;
    QPushButton* m_delete;
    QPushButton* m_selectAll;
};

// The Quarantine screen: the quarantined items; Restore File, Delete, Select All. Items
// an action left in the quarantine are named with their reason below the list.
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
    QLabel* m_notAdministrator;
    QTreeWidget* m_list;
    QLabel* m_outcome;

public:
    QTreeWidget* list() const { return m_list; }
    QLabel* notAdministratorNote() const { return m_notAdministrator; }
    // What the last Restore File or Delete left undone, and why; empty when all was done.
    QString outcomeText() const;
    void restoreTicked() { act(true); }
    void deleteTicked() { act(false); }
};

} // namespace vz::app
