#pragma once
// File dialogs, modal dialogs, the input box and the folder browser for tests: each answers
// from what the test put in (a queue of answers, or a function that plays the operator) and
// records what it was asked; each is installed for its lifetime.
#include "platform/widgets/fileDialogs.h"
#include "platform/widgets/folderBrowser.h"
#include "platform/widgets/modalDialogs.h"
#include "tests/support/replacement.h"

#include <QDialog>
#include <QStringList>

#include <functional>

namespace testsupport {

class fakeFileDialogs final : public platform::iFileDialogs {
public:
    struct asked {
        QString title, folder, filter, defExt, proposed;
    };
    QString openFile(QWidget*, const QString& t, const QString& f, const QString& fl, const QString& e,
                     const QString& p) override
    {
        opens.append({t, f, fl, e, p});
        return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
    }
    QString saveFile(QWidget*, const QString& t, const QString& f, const QString& fl, const QString& e,
                     const QString& p) override
    {
        saves.append({t, f, fl, e, p});
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
    // Answers in order; "" (cancel) once they run out.
    QStringList openAnswers, saveAnswers;
    QList<asked> opens, saves;

private:
    replacement<platform::iFileDialogs*> m_installed{&platform::setFileDialogs, this};
};

class fakeModalDialogs final : public platform::iModalDialogs {
public:
    int exec(QDialog& d) override
    {
        shown << d.metaObject()->className();
        if (onExec) return onExec(d);
        d.reject();
        return QDialog::Rejected;
    }
    std::optional<QString> inputBox(QWidget*, const QString& title, const QString& prompt) override
    {
        inputs << title + '|' + prompt;
        if (onInput) return onInput(title, prompt);
        if (inputAnswers.isEmpty()) return std::nullopt;
        return inputAnswers.takeFirst();
    }
    // Plays the operator on a dialog (it is not shown unless this shows it); unset, the
    // dialog is closed as by its close box.
    std::function<int(QDialog&)> onExec;
    std::function<std::optional<QString>(const QString& title, const QString& prompt)> onInput;
    QStringList inputAnswers;
    // The class names of the dialogs shown, in order; the input boxes' titles and prompts.
    QStringList shown, inputs;

private:
    replacement<platform::iModalDialogs*> m_installed{&platform::setModalDialogs, this};
};

class fakeFolderBrowser final : public platform::iFolderBrowser {
public:
    QString browse(QWidget*, const QString& prompt, const QString& initial) override
    {
        asked << prompt + '|' + initial;
        return answer;
    }
    QString answer;
    QStringList asked;

private:
    replacement<platform::iFolderBrowser*> m_installed{&platform::setFolderBrowser, this};
};

} // namespace testsupport
