/*
 * Drives the main window through its own edit boxes and buttons, so a bulk operation under test
 * starts from the state an operator would have produced. connect comes first, because browse,
 * pending and seen work through the window's connection; committedValues opens another one and so
 * sees committed rows only.
 */
#include "support/bulkfixture.h"

#include "db/dataset.h"

#include <QGuiApplication>

namespace quarvo::test {

void BulkFixture::SetUp() { w.show(); }

void BulkFixture::connect(const QString& script) {
    if (!script.isEmpty()) db.exec(script);
    m.edtAlias->setText(db.path());
    w.click(m.btncon);
    // On failure the assertion leaves this helper only, not the test that called it, and its
    // message empties the recorded boxes.
    ASSERT_TRUE(m.dtbSuporte.connected()) << boxes().join('\n').toStdString();
}

void BulkFixture::browse(const QString& table) {
    m.edtArquivo->setEditText(table);
    w.click(m.btnAbrir);
    ASSERT_TRUE(m.Table.active()) << boxes().join('\n').toStdString();
}

void BulkFixture::filter(const QString& condition) {
    m.edtFiltro->setText(condition);
    w.click(m.btnAtiva);
}

void BulkFixture::sortBy(const QString& columns) {
    m.EDToRDEM->setText(columns);
    w.click(m.Ordem);
}

QStringList BulkFixture::boxes() {
    QStringList out;
    for (const DialogRecord& r : scriptedDialogs().take()) out << r.caption + ": " + r.text;
    return out;
}

void BulkFixture::pending(const QString& statement) {
    db::Query q(m.dtbSuporte);
    q.setSql(statement);
    q.execSql();
}

QString BulkFixture::seen(const QString& sql) {
    db::Query q(m.dtbSuporte);
    q.setSql(sql);
    q.open();
    // A result without rows gives an empty string instead of reading a field with no row behind
    // it.
    QString value = q.eof() ? QString() : q.field(0).asString();
    q.close();
    return value;
}

QString BulkFixture::committedValues(const QString& table, const QString& column) const {
    db::Connection c;
    c.setDatabase(db.path());
    c.setUser(QStringLiteral("SYSDBA"));
    c.open();
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT ID, %2 FROM %1 ORDER BY ID").arg(table, column));
    q.open();
    QStringList out;
    // Two rows with 10 and null in the column come out as "1=10 2=null".
    for (q.first(); !q.eof(); q.next())
        out << q.field(0).asString() + u'=' + (q.field(1).isNull() ? QStringLiteral("null") : q.field(1).asString());
    q.close();
    return out.join(u' ');
}

QString systemError(const QString& message) { return QStringLiteral("Erro de sistema: ") + message; }

QString refusedCommit() {
    return QGuiApplication::applicationDisplayName() +
           QStringLiteral(": Transação não efetuada, será revertida, favor tentar novamente.");
}

}  // namespace quarvo::test
