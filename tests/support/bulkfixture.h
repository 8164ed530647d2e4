#pragma once
// The main window connected to a fresh embedded database, with the steps the
// operator takes on the "Arquivo" tab, for the tests of the bulk operations.

#include "support/mainwindow.h"
#include "support/scripteddialogs.h"
#include "support/testdb.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace quarvo::test {

class BulkFixture : public ::testing::Test {
protected:
    void SetUp() override;

    // Creates the tables (a script, see TempDatabase::exec), then types the
    // database into the connection-string box and presses "Conectar".
    void connect(const QString& script);
    // Types the name into the table-name box and presses "Abrir Arquivo".
    void browse(const QString& table);
    // Types the condition into the filter box and presses "Ativa".
    void filter(const QString& condition);
    // Types the columns into the sort box and presses "Ordem dos Dados >>>".
    void sortBy(const QString& columns);

    // The message boxes shown since the last call, as "caption: text".
    QStringList boxes();
    // Runs a statement in the window's open transaction and leaves it there.
    void pending(const QString& statement);
    // The first column of the first row, read through the window's own
    // connection: uncommitted work included.
    QString seen(const QString& sql);
    // The same read by another connection: committed work only.
    QString committed(const QString& sql) const { return db.scalar(sql); }
    // "ID=value ..." of every row in ID order, each value as the program
    // writes it as text ("null" for a null), committed work only.
    QString committedValues(const QString& table, const QString& column) const;

    TempDatabase db;  // outlives the window and its connection
    AppWindows w;
    TfrmQuarvo& m = w.main();
};

// A failure as the application-wide report shows it.
QString systemError(const QString& message);
// The commit helper's message after a refused commit.
QString refusedCommit();

}  // namespace quarvo::test
