#pragma once
// View > Audit...'s pages as a test takes them: a button clicked (none: the answer the window
// asked for at its opening), the answer waited for, and what the window shows then.
#include "app/events/frmAudit.h"
#include "tests/support/waitUntil.h"

#include <QObject>
#include <QPushButton>
#include <QString>

#include <vector>

#include <gtest/gtest.h>

namespace apptest {

struct auditPage {
    std::vector<auditEntry> lines;
    bool older = false, newer = false; // Older and Newer enabled
    QString status;
};

class auditPager {
public:
    explicit auditPager(frmAudit& dlg) : m_dlg(dlg)
    {
        QObject::connect(&dlg, &frmAudit::shownChanged, &dlg, [this] { ++m_answers; });
    }
    auditPage take(QPushButton* button = nullptr)
    {
        const int before = m_answers;
        if (button) button->click();
        EXPECT_TRUE(testsupport::waitUntil([&] { return m_answers > before; }, 60000));
        return {m_dlg.shown(), m_dlg.btnOlder->isEnabled(), m_dlg.btnNewer->isEnabled(), m_dlg.lblStatus->text()};
    }

private:
    frmAudit& m_dlg;
    int m_answers = 0;
};

} // namespace apptest
