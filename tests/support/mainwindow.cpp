/*
 * Builds the application's forms for a test with scripted dialogs already in place, drives the
 * main window with mouse events, and keeps a test's Config.txt apart from the one found on disk. A
 * test that needs settings writes them before show(), and after building its ConfigFileGuard,
 * because that constructor removes the file.
 */
#include "support/mainwindow.h"

#include "app/application.h"
#include "app/startup.h"
#include "common/routines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QTest>

namespace quarvo::test {

AppWindows::AppWindows() {
    scriptedDialogs();  // no real dialog may open in a test
    app::createForms();
}

AppWindows::~AppWindows() { app::destroyForms(); }

void AppWindows::show() {
    frmQuarvo->showMaximized();
    frmQuarvo->activateWindow();
    if (!QTest::qWaitForWindowActive(frmQuarvo)) ADD_FAILURE() << "the main window did not become active";
}

void AppWindows::click(QAbstractButton* button) const {
    if (!button) return;
    // Climbs from the button through its parents until one is a page of PageControl1; a button
    // outside the pages reaches the top and leaves the current tab alone.
    for (QWidget* w = button; w; w = w->parentWidget()) {
        if (w->parentWidget() && frmQuarvo->PageControl1->indexOf(w) >= 0) {
            frmQuarvo->PageControl1->setCurrentWidget(w);
            break;
        }
    }
    if (!button->isVisible()) {
        ADD_FAILURE() << "button " << button->objectName().toStdString() << " is not visible";
        return;
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

QString ConfigFileGuard::path() { return settingsFolder(PastaAplicacao()) + QStringLiteral("Config.txt"); }

ConfigFileGuard::ConfigFileGuard() {
    QFile f(path());
    existed_ = f.exists();
    if (existed_) {
        if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot save " << path().toStdString();
        saved_ = f.readAll();
        f.close();
        QFile::remove(path());
    }
}

ConfigFileGuard::~ConfigFileGuard() {
    QFileInfo info(path());
    // A folder at this path needs its own removal: QFile::remove would leave it, and the saved
    // bytes could not be written back.
    if (info.isDir())
        QDir(path()).removeRecursively();
    else
        QFile::remove(path());
    if (existed_) write(saved_);
}

void ConfigFileGuard::write(const QByteArray& bytes) {
    QFile f(path());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path().toStdString();
}

QByteArray ConfigFileGuard::read() {
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path().toStdString();
        return {};
    }
    return f.readAll();
}

}  // namespace quarvo::test
