// The "Grava Campo" tab through the real window on real databases: the
// set-value statement, renumbering, "Soma Campo", "Conta Registros" and
// "Str Zeros", checking the statement text and what the database holds.

#include "common/formats.h"
#include "db/error.h"
#include "support/windowfixture.h"

#include <QRegularExpression>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::scriptedDialogs;
using quarvo::test::systemError;

namespace {

// Natural order differs from the sort used below; LIMITADO refuses codes
// from 102 on, so a renumbering from 100 fails at its third row.
const char* const schema = R"(
CREATE TABLE PRODUTOS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), COD INTEGER);
INSERT INTO PRODUTOS VALUES (3, 'caju', NULL);
INSERT INTO PRODUTOS VALUES (1, 'banana', NULL);
INSERT INTO PRODUTOS VALUES (4, 'damasco', NULL);
INSERT INTO PRODUTOS VALUES (5, 'ameixa', NULL);
INSERT INTO PRODUTOS VALUES (2, 'abacaxi', NULL);
CREATE TABLE OUTRA (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40));
INSERT INTO OUTRA VALUES (1, 'x');
INSERT INTO OUTRA VALUES (2, 'y');
CREATE TABLE LIMITADO (ID INTEGER NOT NULL PRIMARY KEY, COD INTEGER CHECK (COD < 102));
INSERT INTO LIMITADO VALUES (1, NULL);
INSERT INTO LIMITADO VALUES (2, NULL);
INSERT INTO LIMITADO VALUES (3, NULL);
INSERT INTO LIMITADO VALUES (4, NULL);
CREATE TABLE SOMA (ID INTEGER NOT NULL PRIMARY KEY, I INTEGER, R NUMERIC(15,2), F DOUBLE PRECISION);
INSERT INTO SOMA VALUES (1, 2147483647, 10.10, 0.1);
INSERT INTO SOMA VALUES (2, 2147483647, 20.20, 0.2);
INSERT INTO SOMA VALUES (3, 5, 99, 99);
CREATE TABLE ZEROS (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10));
INSERT INTO ZEROS VALUES (1, '7');
INSERT INTO ZEROS VALUES (2, NULL);
INSERT INTO ZEROS VALUES (3, '');
INSERT INTO ZEROS VALUES (4, '123');
INSERT INTO ZEROS VALUES (5, '05');
CREATE TABLE VAZIA (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10), N INTEGER);
CREATE TABLE LOG (ID INTEGER);
)";

class GravaCampo : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        connect(QString::fromLatin1(schema));
    }
    // "ID=value ..." in ID order, as committed or as this connection sees it.
    static QString listSql(const QString& table, const QString& column) {
        return QStringLiteral("SELECT LIST(ID || '=' || COALESCE(%2, 'null'), ' ') FROM "
                              "(SELECT ID, %2 FROM %1 ORDER BY ID)")
            .arg(table, column);
    }
    QString committedList(const QString& table, const QString& column) { return committed(listSql(table, column)); }
    QString seenList(const QString& table, const QString& column) { return seen(listSql(table, column)); }

    void processar(const QString& column, const QString& value) {
        m.edtCampo->setText(column);
        m.edtValor->setText(value);
        w.click(m.btnProcessar);
    }
};

// ---- set-value statement ----------------------------------------------------

// The table named by the table-name box, not the browsed one; a quote in the
// value is stored as a quote; the browsed table is reopened on its own name.
TEST_F(GravaCampo, SetValueWithoutFilterUpdatesTheNamedTableAndReopens) {
    browse("PRODUTOS");
    m.edtArquivo->setEditText("OUTRA");
    processar("NOME", QString::fromUtf8("d'Ávila"));

    EXPECT_EQ(m.sql.sql(), (QStringList{"Update OUTRA Set", QString::fromUtf8("NOME= 'd''Ávila'")}));
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committedList("OUTRA", "NOME"), QString::fromUtf8("1=d'Ávila 2=d'Ávila"));
    EXPECT_EQ(committedList("PRODUTOS", "NOME"), "1=banana 2=abacaxi 3=caju 4=damasco 5=ameixa");
    EXPECT_TRUE(m.Table.active());
    EXPECT_EQ(m.Table.tableName(), "PRODUTOS");
}

// The filter box's current text is the condition, even when the grid still
// shows the rows of the expression given at "Ativa".
TEST_F(GravaCampo, SetValueWithFilterUsesTheFilterBoxAsItReads) {
    browse("PRODUTOS");
    filter("ID > 1");
    m.edtFiltro->setText("ID = 3");
    processar("COD", "77");

    EXPECT_EQ(m.sql.sql(), (QStringList{"Update PRODUTOS Set", "COD= '77'", "WHERE", "(ID = 3)"}));
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committedList("PRODUTOS", "COD"), "1=null 2=null 3=77 4=null 5=null");
    // Reopened with its filter as it was.
    ASSERT_TRUE(m.Table.active());
    EXPECT_EQ(m.Table.filter(), "ID > 1");
    m.Table.first();
    EXPECT_EQ(m.Table.fieldByName("COD").asString(), "77");
}

// A statement the server refuses changes nothing and commits nothing: work
// pending from before stays pending.
TEST_F(GravaCampo, RefusedStatementChangesAndCommitsNothing) {
    browse("PRODUTOS");
    pending("INSERT INTO LOG VALUES (1)");
    scriptedDialogs().press(MsgButton::Ok);
    processar("NADA", "1");

    EXPECT_EQ(m.sql.sql(), (QStringList{"Update PRODUTOS Set", "NADA= '1'"}));
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(systemError("")) && shown[0].contains("NADA")) << shown[0].toStdString();
    EXPECT_EQ(committed("SELECT COUNT(*) FROM LOG"), "0");
    EXPECT_EQ(seen("SELECT COUNT(*) FROM LOG"), "1");
}

// Table and column names must be identifiers: anything else is refused
// before the statement is built, and nothing runs.
TEST_F(GravaCampo, NamesThatAreNotIdentifiersAreRefusedBeforeAnythingRuns) {
    browse("PRODUTOS");
    const struct {
        const char* table;
        const char* column;
        const char* refused;
    } cases[] = {
        {"PRODUTOS", "NOME = 'x', COD", "NOME = 'x', COD"},
        {"PRODUTOS P", "NOME", "PRODUTOS P"},
        {"", "NOME", ""},
        {"PRODUTOS", "", ""},
    };
    for (const auto& c : cases) {
        m.sql.setSql("anterior");
        m.edtArquivo->setEditText(c.table);
        scriptedDialogs().press(MsgButton::Ok);
        processar(c.column, "1");
        EXPECT_EQ(boxes(), QStringList{systemError(db::msg::badIdentifier(c.refused))}) << c.table << " / " << c.column;
        EXPECT_EQ(m.sql.sql(), QStringList{"anterior"});
    }
    EXPECT_EQ(seenList("PRODUTOS", "NOME"), "1=banana 2=abacaxi 3=caju 4=damasco 5=ameixa");
}

// Before any table was opened the statement still runs and is committed; the
// browsed table, which has no name, is not reopened and nothing is reported.
TEST_F(GravaCampo, SetValueBeforeAnyTableWasOpenedSkipsTheReopening) {
    m.edtArquivo->setEditText("OUTRA");
    processar("NOME", "z");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committedList("OUTRA", "NOME"), "1=z 2=z");
    EXPECT_FALSE(m.Table.active());
}

// ---- renumbering ------------------------------------------------------------

TEST_F(GravaCampo, RenumbersTheShownRowsInTheirOrderAndCommitsOnce) {
    browse("PRODUTOS");
    filter("ID <> 3");
    sortBy("NOME DESC");
    m.chkRepress->setChecked(true);
    processar("COD", "100");

    EXPECT_TRUE(boxes().isEmpty());
    // damasco, banana, ameixa, abacaxi; the filtered-out row keeps its value.
    EXPECT_EQ(committedList("PRODUTOS", "COD"), "1=101 2=103 3=null 4=100 5=102");
    EXPECT_TRUE(m.Table.eof());
}

TEST_F(GravaCampo, RenumberingWithAStartThatIsNotAnIntegerDoesNothing) {
    browse("PRODUTOS");
    m.chkRepress->setChecked(true);
    m.PageControl1->setCurrentWidget(m.TabSheet2);  // before moving: the grid follows the tab
    for (const char* start : {"1.5", "abc", "", "2147483648"}) {
        m.Table.moveTo(2);
        scriptedDialogs().press(MsgButton::Ok);
        processar("COD", start);
        EXPECT_EQ(boxes(), QStringList{systemError(notAnIntegerMessage(start))}) << start;
        EXPECT_EQ(m.Table.recNo(), 2);
        EXPECT_EQ(m.Table.state(), db::DataSetState::Browse);
    }
    EXPECT_EQ(seenList("PRODUTOS", "COD"), "1=null 2=null 3=null 4=null 5=null");
}

// The rows before the refused one stay posted in the open transaction, not
// committed; the refused row is left in edit state.
TEST_F(GravaCampo, RenumberingThatFailsPartWayKeepsEarlierRowsUncommitted) {
    browse("LIMITADO");
    m.chkRepress->setChecked(true);
    scriptedDialogs().press(MsgButton::Ok);
    processar("COD", "100");

    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(systemError(""))) << shown[0].toStdString();
    EXPECT_EQ(m.Table.state(), db::DataSetState::Edit);
    EXPECT_EQ(m.Table.fieldByName("ID").asInteger(), 3);
    EXPECT_EQ(seenList("LIMITADO", "COD"), "1=100 2=101 3=null 4=null");
    EXPECT_EQ(committedList("LIMITADO", "COD"), "1=null 2=null 3=null 4=null");
}

// ---- Soma Campo and Conta Registros -----------------------------------------

// Over the shown rows only; "Integer" adds in 64 bits; the kinds that add
// nothing show 0 whatever the "Campo" box holds.
TEST_F(GravaCampo, SomaCampoAddsUnderTheCheckedKind) {
    browse("SOMA");
    filter("ID < 3");
    const struct {
        QRadioButton* kind;
        const char* column;
        const char* total;
    } cases[] = {
        {m.rbInteger, "I", "4294967294"}, {m.rbReal, "R", "30.3"},      {m.rbFloat, "F", "0.3"},
        {m.rbData, "", "0"},              {m.rbString, "NADA", "0"},    {m.rbBoolean, "I", "0"},
    };
    for (const auto& c : cases) {
        c.kind->setChecked(true);
        m.edtCampo->setText(c.column);
        m.edtSoma->setText("antes");
        w.click(m.SpeedButton2);
        EXPECT_EQ(m.edtSoma->text(), c.total) << c.kind->text().toStdString();
        EXPECT_TRUE(m.Table.eof());
    }
    EXPECT_TRUE(boxes().isEmpty());
}

TEST_F(GravaCampo, ContaRegistrosCountsTheShownRowsBetweenTwoTimes) {
    EXPECT_EQ(m.Label11->text(), "Label11");
    EXPECT_EQ(m.Label12->text(), "Label11");
    const QRegularExpression time("^\\d\\d:\\d\\d:\\d\\d$");

    browse("VAZIA");
    w.click(m.SpeedButton3);
    EXPECT_EQ(m.edtSoma->text(), "0");
    EXPECT_TRUE(time.match(m.Label11->text()).hasMatch()) << m.Label11->text().toStdString();
    EXPECT_TRUE(time.match(m.Label12->text()).hasMatch()) << m.Label12->text().toStdString();

    browse("PRODUTOS");
    filter("ID <> 3");
    w.click(m.SpeedButton3);
    EXPECT_EQ(m.edtSoma->text(), "4");
    EXPECT_TRUE(boxes().isEmpty());
}

// Over an empty table the writing walks change nothing but still commit,
// which makes pending work durable; the sum and the count show 0.
TEST_F(GravaCampo, WalksOverAnEmptyTableStillCommitOnce) {
    browse("VAZIA");
    pending("INSERT INTO LOG VALUES (1)");
    m.chkRepress->setChecked(true);
    processar("N", "1");
    EXPECT_EQ(committed("SELECT COUNT(*) FROM LOG"), "1");

    pending("INSERT INTO LOG VALUES (2)");
    m.edtCampo->setText("V");
    w.click(m.Button5);
    EXPECT_EQ(committed("SELECT COUNT(*) FROM LOG"), "2");

    m.edtCampo->setText("N");
    w.click(m.SpeedButton2);
    EXPECT_EQ(m.edtSoma->text(), "0");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(m.Table.fetchedCount(), 0);
}

// ---- Str Zeros --------------------------------------------------------------

// Padded to the width; an empty or null value counts as 0; a value wider than
// the width keeps all its digits.
TEST_F(GravaCampo, StrZerosPadsToTheWidthWithoutLosingDigits) {
    browse("ZEROS");
    m.edtCampo->setText("V");
    ASSERT_EQ(m.edtZeros->text(), "2");
    w.click(m.Button5);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committedList("ZEROS", "V"), "1=07 2=00 3=00 4=123 5=05");
}

// A value that is not digits once "0" is put in front stops the run before
// its row is put into edit state; the rows before it stay posted, uncommitted.
TEST_F(GravaCampo, StrZerosStopsBeforeAValueThatIsNotAnInteger) {
    for (const char* bad : {"12a", "-5"}) {
        db.exec(QStringList{QString("UPDATE ZEROS SET V = '%1' WHERE ID = 3").arg(bad)});
        browse("ZEROS");
        m.edtCampo->setText("V");
        scriptedDialogs().press(MsgButton::Ok);
        w.click(m.Button5);
        EXPECT_EQ(boxes(), QStringList{systemError(notAnIntegerMessage(QString("0") + bad))}) << bad;
        EXPECT_EQ(m.Table.state(), db::DataSetState::Browse) << bad;
        EXPECT_EQ(m.Table.fieldByName("ID").asInteger(), 3) << bad;
        EXPECT_EQ(seenList("ZEROS", "V"), QString("1=07 2=00 3=%1 4=123 5=05").arg(bad));
        EXPECT_EQ(committedList("ZEROS", "V"), QString("1=7 2=null 3=%1 4=123 5=05").arg(bad));
        m.dtbSuporte.rollback();
        m.Table.close();
    }
}

// A width that is no integer, or below 1, is refused before any row is touched.
TEST_F(GravaCampo, StrZerosRefusesABadWidthBeforeTouchingRows) {
    browse("ZEROS");
    m.edtCampo->setText("V");
    m.PageControl1->setCurrentWidget(m.TabSheet2);  // before moving: the grid follows the tab
    for (const char* width : {"0", "-1", "x", ""}) {
        m.Table.moveTo(1);
        m.edtZeros->setText(width);
        scriptedDialogs().press(MsgButton::Ok);
        w.click(m.Button5);
        const QStringList shown = boxes();
        ASSERT_EQ(shown.size(), 1) << width;
        EXPECT_TRUE(shown[0].startsWith(systemError(""))) << shown[0].toStdString();
        EXPECT_EQ(m.Table.recNo(), 1) << width;
        EXPECT_EQ(m.Table.state(), db::DataSetState::Browse) << width;
    }
    EXPECT_EQ(seenList("ZEROS", "V"), "1=7 2=null 3= 4=123 5=05");
}

}  // namespace
