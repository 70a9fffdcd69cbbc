#pragma once
// A message box for tests: records every box asked for and answers from a queue
// (or with a fixed default), never showing anything.
#include "platform/messageBox.h"
#include "tests/support/replacement.h"

#include <QList>
#include <QString>

namespace testsupport {

class fakeMessageBox final : public platform::iMessageBox {
public:
    struct shown {
        QString text;
        QString caption;
        int style;
    };

    int show(QWidget*, const QString& text, const QString& caption, int style) override
    {
        boxes.append({text, caption, style});
        return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
    }

    QList<shown> boxes;
    QList<int> answers;
    int defaultAnswer = platform::mbrOK;

private:
    replacement<platform::iMessageBox*> m_installed{&platform::setMessageBox, this};
};

} // namespace testsupport
