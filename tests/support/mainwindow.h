#pragma once
// The program's windows for a test: created as start-up creates them (main
// window, table-selection dialog, utility form), driven through their real
// controls, released when the test ends. Dialogs are answered through
// scriptedDialogs().

#include "main/uFrmQuarvo.h"
#include "support/scripteddialogs.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QString>
#include <ostream>

#include <gtest/gtest.h>

namespace quarvo::test {

class AppWindows {
public:
    AppWindows();
    ~AppWindows();
    AppWindows(const AppWindows&) = delete;
    AppWindows& operator=(const AppWindows&) = delete;

    TfrmQuarvo& main() const { return *frmQuarvo; }

    // Shows the main window maximised and waits until it is active: its first
    // activation reads Config.txt, so put that in place before.
    void show();

    // A control of the main window by its object name; fails the test when missing.
    template <class T = QWidget>
    T* control(const char* name) const {
        T* w = frmQuarvo->findChild<T*>(QString::fromLatin1(name));
        if (!w) ADD_FAILURE() << "no control " << name;
        return w;
    }

    // Brings the button's tab to the front, as the operator would, and
    // clicks it with the mouse.
    void click(QAbstractButton* button) const;
    void click(const char* name) const { click(control<QAbstractButton>(name)); }
};

// Config.txt in the executable's folder: saved on construction (and
// removed, so a test starts without one), put back on destruction.
class ConfigFileGuard {
public:
    ConfigFileGuard();
    ~ConfigFileGuard();
    static QString path();
    static void write(const QByteArray& bytes);
    static QByteArray read();  // empty and a failure when missing

private:
    bool existed_ = false;
    QByteArray saved_;
};

}  // namespace quarvo::test

// Readable failure messages for Qt's text types.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << "bytes " << b.toHex(' ').toStdString(); }
