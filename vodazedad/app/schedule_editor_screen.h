#pragma once

#include "vodazedad/app/app_services.h"
#include "vodazedad/shell/schedule_editor.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QDateEdit;
class QLabel;
class QListWidget;
class QPushButton;
class QTimeEdit;

namespace vz::app {

class ContentBox;
class SkinSet;

// The schedule editor: the widgets of one scan entry's ScheduleEditor. Every control
// stores its value in the entry and saves the table the moment it changes; the widgets
// then show the model's view again.
class ScheduleEditorScreen : public QWidget {
    Q_OBJECT
public:
    ScheduleEditorScreen(AppServices& services, QWidget* parent = nullptr);
    void applySkin(const SkinSet& skin);
    // Opens scan entry 2 to 9 (a free one as a new schedule).
    Result<void> open(int entry);
    const ScheduleEditorView& view() const { return m_model.view(); }

    QCheckBox* dayBox(int day) const { return m_days.at(std::size_t(day)); }
    QTimeEdit* timePicker() const { return m_time; }
    QCheckBox* dateBox() const { return m_dateChecked; }
    QDateEdit* datePicker() const { return m_date; }
    QTimeEdit* onceTimePicker() const { return m_onceTime; }
    QPushButton* addFolderButton() const { return m_addFolder; }
    QPushButton* removeFolderButton() const { return m_removeFolder; }
    QListWidget* folderList() const { return m_folders; }
    ContentBox* headerBox() const { return m_header; }
    QPushButton* activateButton() const { return m_activate; }
    QPushButton* backButton() const { return m_back; }

signals:
    void back();

private:
    void showView();
    void addFolder();
    void removeSelectedFolders();

    AppServices& m_services;
    ScheduleEditor m_model;
    bool m_showing = false;
    std::vector<ContentBox*> m_boxes;
    std::array<QCheckBox*, 7> m_days {};
    QTimeEdit* m_time;
    QCheckBox* m_dateChecked;
    QDateEdit* m_date;
    QTimeEdit* m_onceTime;
    ContentBox* m_header;
    QListWidget* m_folders;
    QPushButton* m_removeFolder;
    QPushButton* m_addFolder;
    QPushButton* m_activate;
    QPushButton* m_back;
    const SkinSet* m_skin = nullptr;
};

} // namespace vz::app
