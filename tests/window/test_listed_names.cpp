// Names the program listed through the real window on a real database: a
// table picked from the table-name box's list, or checked in the
// table-selection dialog, is exactly that table in every statement built
// from it, whatever its spelling needs (lower case next to an upper-case
// namesake, a reserved word, a blank); a typed name keeps the identifier
// rules. The database is read back afterwards by another connection.

#include "db/connection.h"
#include "db/sqltext.h"
#include "db/query.h"
#include "dialogs/ufrmEmpty.h"
#include "support/windowfixture.h"

#include <QTest>
#include <QTimer>

#include <functional>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::scriptedDialogs;
using quarvo::test::TestDatabase;

namespace {

// Each table's S tells which one the rows came from.
const QStringList tables = {"CLIENTES", "clientes", "ORDER", "dois nomes"};

QStringList schema() {
    QStringList out;
    for (const QString& t : tables) {
        const QString id = db::quoteIdentifier(t);
        out << QStringLiteral("CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, S VARCHAR(20))").arg(id);
    }
    return out;
}

QStringList startRows() {
    QStringList out;
    for (const QString& t : tables) {
        const QString id = db::quoteIdentifier(t);
        out << "DELETE FROM " + id;
        for (int i = 1; i <= 2; ++i)
            out << QStringLiteral("INSERT INTO %1 VALUES (%2, %3, %4)").arg(id).arg(i).arg(i * 10).arg(db::stringLiteral(t));
    }
    return out;
}

class ListedNames : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        db.exec(schema());
        db.exec(startRows());
        connect({});
        // Rows deleted and inserted again may come back in any order.
        m.EDToRDEM->setText("ID");
        w.click(m.Ordem);
    }

    // Picks the name from the table-name box's list, as the operator does.
    void pick(const QString& name) {
        const int i = m.edtArquivo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        ASSERT_GE(i, 0) << name.toStdString() << " is not listed";
        m.edtArquivo->setCurrentIndex(i);
        ASSERT_EQ(m.edtArquivo->currentText(), name);
    }
    void open(const QString& name) {
        pick(name);
        w.click(m.btnAbrir);
        ASSERT_TRUE(m.Table.active()) << boxes().join('\n').toStdString();
    }
    // "ID:V:S ..." of one table as committed.
    QString contents(const QString& table) const {
        db::Connection c;
        c.setDatabase(db.database());
        c.setUser(QStringLiteral("SYSDBA"));
        c.open();
        db::Query q(c);
        q.setSql(QStringLiteral("SELECT ID, V, S FROM %1 ORDER BY ID").arg(db::quoteIdentifier(table)));
        q.open();
        QStringList out;
        for (q.first(); !q.eof(); q.next())
            out << q.field(0).asString() + ':' + q.field(1).asString() + ':' + q.field(2).asString();
        q.close();
        return out.join(' ');
    }
    // "ID:V:S ..." of the rows the browsed table shows.
    QString shown() {
        QStringList out;
        if (!m.Table.active()) return "closed";
        for (m.Table.first(); !m.Table.eof(); m.Table.next())
            out << m.Table.fieldByName("ID").asString() + ':' + m.Table.fieldByName("V").asString() + ':' +
                       m.Table.fieldByName("S").asString();
        return out.join(' ');
    }
    static QString start(const QString& table) { return "1:10:" + table + " 2:20:" + table; }
};

// "Abrir Arquivo" on a picked name shows that table's own rows; a typed name
// is an identifier as the operator wrote it ("clientes" is CLIENTES).
TEST_F(ListedNames, OpeningAPickedNameShowsThatTable) {
    for (const QString& t : tables) {
        SCOPED_TRACE(t.toStdString());
        open(t);
        EXPECT_TRUE(boxes().isEmpty());
        m.Table.first();
        EXPECT_EQ(m.Table.fieldByName("S").asString(), t);
    }
    browse("clientes");
    m.Table.first();
    EXPECT_EQ(m.Table.fieldByName("S").asString(), "CLIENTES");
}

// Every statement built from the browsed or the picked table's name changes
// that table and no other.
TEST_F(ListedNames, EveryStatementChangesThePickedTableOnly) {
    struct Operation {
        const char* name;
        std::function<void()> run;
        std::function<QString(const QString&)> after;  // the table's rows afterwards
        QStringList questions;                         // the boxes it shows
    };
    const QString certeza = "Aviso: Tem Certeza ? ? ?";
    const Operation operations[] = {
        {"Grava Campo",
         [&] {
             m.chkRepress->setChecked(false);
             m.edtCampo->setText("S");
             m.edtValor->setText("novo");
             w.click(m.btnProcessar);
         },
         [](const QString&) { return QStringLiteral("1:10:novo 2:20:novo"); },
         {}},
        {"Renumerar",
         [&] {
             m.chkRepress->setChecked(true);
             m.edtCampo->setText("V");
             m.edtValor->setText("7");
             w.click(m.btnProcessar);
             m.chkRepress->setChecked(false);
         },
         [](const QString& t) { return "1:7:" + t + " 2:8:" + t; },
         {}},
        {"+  -  * / ",
         [&] {
             m.opMais->setChecked(true);
             m.Edit1->setText("V");
             m.Edit2->setText("1");
             w.click(m.SpeedButton5);
         },
         [](const QString& t) { return "1:11:" + t + " 2:21:" + t; },
         {}},
        {"Eliminar Registros Filtrados",
         [&] {
             m.edtFiltro->setText("ID = 1");
             w.click(m.btnAtiva);
             scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
             w.click(m.SpeedButton1);
             w.click(m.btnDesativa);
         },
         [](const QString& t) { return "2:20:" + t; },
         {"Aviso: Deseja Eliminar estes Registros ? ? ?", certeza}},
        {"Empty na Tabela",
         [&] {
             scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
             w.click(m.SpeedButton7);
         },
         [](const QString&) { return QString(); },
         {"Aviso: Deseja Executar Empty na Tabela ? ? ?", certeza}},
    };
    for (const Operation& op : operations) {
        for (const QString& target : tables) {
            SCOPED_TRACE((op.name + (" on " + target)).toStdString());
            m.Table.close();
            db.exec(startRows());
            open(target);
            op.run();
            EXPECT_EQ(boxes(), op.questions);
            for (const QString& t : tables)
                EXPECT_EQ(contents(t), t == target ? op.after(t) : start(t)) << t.toStdString();
            // The grid shows that table again, as it is now.
            EXPECT_EQ(shown(), op.after(target));
        }
    }
}

// "Empty todas tabelas" empties exactly the checked tables, ORDER among them,
// and goes on past it.
TEST_F(ListedNames, EmptyTodasEmptiesEveryCheckedTable) {
    open("CLIENTES");
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok).press(MsgButton::Ok);
    bool shown = false;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!Form1 || !Form1->isVisible()) return;
        poll.stop();
        shown = true;
        for (const QString& t : {QStringLiteral("ORDER"), QStringLiteral("clientes"), QStringLiteral("dois nomes")}) {
            const auto found = Form1->itemLista->findItems(t, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (found.size() != 1) ADD_FAILURE() << "no item " << t.toStdString();
            for (QListWidgetItem* item : found) item->setCheckState(Qt::Checked);
        }
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    });
    poll.start();
    w.click(m.SpeedButton8);
    poll.stop();
    ASSERT_TRUE(shown);
    EXPECT_EQ(boxes().size(), 3);  // the two questions and "Processo Concluido..."
    EXPECT_EQ(contents("CLIENTES"), start("CLIENTES"));
    for (const char* t : {"clientes", "ORDER", "dois nomes"}) EXPECT_EQ(contents(t), "") << t;
}

// The words Firebird 3 reserves are those its parser refuses as a table
// name, and other keywords are not among them: the list is checked against
// the engine itself.
TEST(ReservedWords, MatchTheEngine) {
    TestDatabase db;
    db::Connection c;
    c.setDatabase(db.path());
    c.setUser(QStringLiteral("SYSDBA"));
    c.open();
    auto refused = [&](const QString& word) {
        db::Query q(c);
        q.setSql("SELECT 1 FROM " + word);
        try {
            q.prepare();
        } catch (const db::DbError& e) {
            return e.message().contains("Token unknown");
        }
        return false;
    };
    for (const QString& w : db::reservedWords()) EXPECT_TRUE(refused(w)) << w.toStdString();
    for (const char* w : {"ORDER", "SELECT", "USER", "DATE", "VALUE", "ROW", "LOCALTIME", "RDB$DB_KEY"})
        EXPECT_TRUE(db::isReservedWord(w)) << w;
    const QStringList keywords = {"KEY", "TYPE", "NAME", "ACTION", "COMMENT", "DATA", "FIRST", "SKIP",
                                  "RETURNING", "SEQUENCE", "CLIENTES"};
    for (const QString& w : keywords) {
        EXPECT_FALSE(db::isReservedWord(w)) << w.toStdString();
        EXPECT_FALSE(refused(w)) << w.toStdString();
    }
}

}  // namespace
