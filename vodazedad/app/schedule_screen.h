#pragma once

#include "vodazedad/app/app_services.h"
#include "vodazedad/shell/schedule_list.h"

#include <QWidget>

class QPushButton;
class QStackedLayout;
class QTreeWidget;
class QTreeWidgetItem;

namespace vz::app {

class ContentBox;
class ScheduleEditorScreen;
class SkinSet;

// The Schedule screen: the list of scan schedules (check box, status icon, days, time,
// path) with New, Edit, Delete and Select All, and the editor of one schedule in its
// place. Every change is saved at once, which tells the guard service.
class ScheduleScreenWidget : public QWidget {
    Q_OBJECT
public:
    ScheduleScreenWidget(AppServices& services, QWidget* parent = nullptr);
    void applySkin(const SkinSet& skin);
    // Entering the screen: the list, filled again from the registry.
    void refresh();

    // The editor for scan entry 2 to 9; Back returns to the list.
    void openEditor(int entry);
    bool editing() const;

    QTreeWidget* list() const { return m_list; }
    ScheduleEditorScreen* editor() const { return m_editor; }
    QPushButton* newButton() const { return m_new; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* selectAllButton() const { return m_selectAll; }

    // The list's columns: check box, status, days, time, path.
    static constexpr int StatusColumn = 1;

private:
    void fill();
    void clicked(QTreeWidgetItem* item, int column);

    AppServices& m_services;
    ScheduleList m_model;
    const SkinSet* m_skin = nullptr;
    bool m_filling = false;
    QStackedLayout* m_pages;
    QWidget* m_listPage;
    ContentBox* m_box;
    QTreeWidget* m_list;
    QPushButton* m_new;
    QPushButton* m_edit;
    QPushButton* m_delete;
    QPushButton* m_selectAll;
    ScheduleEditorScreen* m_editor;
};

} // namespace vz::app
