/*
 * Rebuilds the tray menu from scratch for each state and wires every action to report its item id
 * through the given callback.
 */
#include "service/agent/tray_menu_view.h"

#include <QAction>
#include <QMenu>

namespace vz::agent {

void fillTrayMenu(QMenu& menu, const service::agent_protocol::TrayState& state, bool connected,
    const std::function<void(std::uint32_t menuId)>& chosen)
{
    menu.clear();
    for (const service::TrayMenuItem& item : service::trayMenu(state)) {
        if (item.separator()) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(item.text.data(), static_cast<qsizetype>(item.text.size())));
        action->setCheckable(item.checkable);
        // A check mark shows only while connected, so a stale state never looks current in the
        // greyed menu.
        action->setChecked(item.checkable && connected && item.checked);
        action->setEnabled(connected);
        const std::uint32_t id = item.id;
        // chosen is copied into each lambda, so the caller's function need not outlive this call.
        QObject::connect(action, &QAction::triggered, &menu, [chosen, id] { chosen(id); });
    }
}

} // namespace vz::agent
