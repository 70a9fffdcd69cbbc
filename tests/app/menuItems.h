#pragma once
// The main window's menus, items and widgets found by their control names, as the
// operator finds them by their captions; a missing one fails the test.
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <QWidget>
#include <gtest/gtest.h>

namespace apptest {

inline QAction* item(QWidget& w, const QString& name)
{
    QAction* a = w.findChild<QAction*>(name);
    if (!a) ADD_FAILURE() << "no menu item " << name.toStdString();
    return a;
}

// A widget (or another part) of the window by its control name ("grid", "statusPanel").
template <class T>
T* named(QWidget& w, const QString& name)
{
    T* t = w.findChild<T*>(name);
    if (!t) ADD_FAILURE() << "no " << name.toStdString();
    return t;
}

inline QTableView* grid(QWidget& w) { return named<QTableView>(w, QStringLiteral("grid")); }

inline QMenu* menu(QWidget& w, const QString& name)
{
    QMenu* m = w.findChild<QMenu*>(name);
    if (!m) ADD_FAILURE() << "no menu " << name.toStdString();
    return m;
}

// Opens a menu as a click on its title does (its opening step runs), then closes it.
inline void openMenu(QWidget& w, const QString& name)
{
    QMenu* m = menu(w, name);
    if (!m) return;
    emit m->aboutToShow();
}

// Clicks an item: its menus open first (their opening steps run: items are enabled, the
// View menu's column items made), as with the mouse. False when it cannot be clicked.
inline bool click(QWidget& w, const QString& name)
{
    QAction* a = w.findChild<QAction*>(name);
    if (!a) {
        // An item made as its menu opens (the View menu's columns).
        for (QMenu* m : w.findChildren<QMenu*>()) emit m->aboutToShow();
        a = item(w, name);
    }
    if (!a) return false;
    QList<QPointer<QMenu>> menus;
    for (QObject* p = a->parent(); p; p = p->parent())
        if (auto* m = qobject_cast<QMenu*>(p)) menus.prepend(m);
    for (const QPointer<QMenu>& m : menus)
        if (m) emit m->aboutToShow();
    a = item(w, name); // an opening step may have made the item anew
    if (!a || !a->isEnabled() || !a->isVisible()) return false;
    for (QObject* p = a->parent(); p; p = p->parent())
        if (auto* m = qobject_cast<QMenu*>(p); m && !m->isEnabled()) return false;
    a->trigger();
    return true;
}

} // namespace apptest
