#pragma once
// Tools > Maintenance... answered as an operator adds windows: in the list, Add clicked
// `adds` times, each click's editor handed to `fill` (which sets its fields, accepts it and
// gives its result), then the list closed.
#include "app/dialogs/frmMaintenance.h"

#include <QDialog>
#include <QPushButton>
#include <functional>

namespace apptest {

inline std::function<int(QDialog&)> addingMaintenanceWindows(int adds, std::function<int(frmMaintenanceWindow&)> fill)
{
    return [adds, fill = std::move(fill)](QDialog& d) {
        if (auto* list = qobject_cast<frmMaintenance*>(&d)) {
            for (int i = 0; i < adds; ++i) list->btnAdd->click();
            list->accept();
            return list->result();
        }
        auto* dlg = qobject_cast<frmMaintenanceWindow*>(&d);
        return dlg ? fill(*dlg) : int(QDialog::Rejected);
    };
}

} // namespace apptest
