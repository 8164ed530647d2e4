// The "+  -  * / " tab through the real window on real databases: the
// arithmetic statement's text and what it does to the named table.

#include "common/formats.h"
#include "db/error.h"
#include "support/windowfixture.h"

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::scriptedDialogs;
using quarvo::test::systemError;

namespace {

const char* const schema = R"(
CREATE TABLE PRECOS (ID INTEGER NOT NULL PRIMARY KEY, PRECO NUMERIC(15,4));
INSERT INTO PRECOS VALUES (1, 10);
INSERT INTO PRECOS VALUES (2, 20);
INSERT INTO PRECOS VALUES (3, 30);
CREATE TABLE OUTRA (ID INTEGER NOT NULL PRIMARY KEY, PRECO NUMERIC(15,4));
INSERT INTO OUTRA VALUES (1, 100);
)";

const char* const untouched = "1=10 2=20 3=30";

class Aritmetica : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        connect(QString::fromLatin1(schema));
    }
    void processar(QRadioButton* operation, const QString& column, const QString& constant) {
        operation->setChecked(true);
        m.Edit1->setText(column);
        m.Edit2->setText(constant);
        w.click(m.SpeedButton5);
    }
    void restorePrices() { db.exec(QStringList{"UPDATE PRECOS SET PRECO = ID * 10"}); }
};

// The operator and the constant stand as typed right after the column. The
// "Tipo" choice, a different one each time, never changes the statement.
TEST_F(Aritmetica, EachOperatorWithTheConstantAsTyped) {
    browse("PRECOS");
    const struct {
        QRadioButton* operation;
        QRadioButton* tipo;
        const char* constant;
        const char* line2;
        const char* expected;
    } cases[] = {
        {m.opMais, m.OpReal, "1.5", "PRECO= PRECO+1.5", "1=11.5 2=21.5 3=31.5"},
        {m.OpVez, m.OpData, "1E3", "PRECO= PRECO*1E3", "1=10000 2=20000 3=30000"},
        {m.OpDiv, m.OpFloat, "4", "PRECO= PRECO/4", "1=2.5 2=5 3=7.5"},
        {m.OpMenos, m.OpInteger, "3", "PRECO= PRECO-3", "1=7 2=17 3=27"},
        // A negative constant after "-": both minus signs stand, set apart so
        // that the server does not read "--" as a comment and skip the rest.
        {m.OpMenos, m.OpReal, "-2", "PRECO= PRECO- -2", "1=12 2=22 3=32"},
        {m.opMais, m.OpReal, "-2", "PRECO= PRECO+-2", "1=8 2=18 3=28"},
        {m.OpVez, m.OpReal, "-2", "PRECO= PRECO*-2", "1=-20 2=-40 3=-60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line2);
        restorePrices();
        c.tipo->setChecked(true);
        processar(c.operation, "PRECO", c.constant);
        EXPECT_TRUE(boxes().isEmpty());
        EXPECT_EQ(m.sql.sql(), (QStringList{"Update PRECOS Set", c.line2}));
        EXPECT_EQ(committedValues("PRECOS", "PRECO"), c.expected);
        ASSERT_TRUE(m.Table.active());
        m.Table.first();
        EXPECT_EQ(m.Table.fieldByName("PRECO").asString(), QString(c.expected).section(' ', 0, 0).mid(2));
    }
}

// With a filter: four lines, the condition being the filter box's text as it
// reads, not the expression the grid was filtered with.
TEST_F(Aritmetica, WithAFilterTheStatementHasFourLines) {
    browse("PRECOS");
    filter("ID > 1");
    m.edtFiltro->setText("ID = 3");
    processar(m.OpVez, "PRECO", "2");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(m.sql.sql(), (QStringList{"Update PRECOS Set", "PRECO= PRECO*2", "WHERE", "(ID = 3)"}));
    EXPECT_EQ(committedValues("PRECOS", "PRECO"), "1=10 2=20 3=60");
    EXPECT_EQ(m.Table.filter(), "ID > 1");
}

// The constant is checked as a number before anything else: the box's first
// text, a decimal comma and anything else that is not a number are refused
// with `sql` untouched. So are names that are not identifiers.
TEST_F(Aritmetica, RefusedInputsLeaveSqlAndTheTableUntouched) {
    browse("PRECOS");
    ASSERT_EQ(m.Edit1->text(), "Edit1");
    ASSERT_EQ(m.Edit2->text(), "Edit2");
    const struct {
        const char* table;
        const char* column;
        const char* constant;
        QString error;
    } cases[] = {
        {"PRECOS", "Edit1", "Edit2", notAFloatMessage("Edit2")},
        {"PRECOS", "PRECO", "1,5", notAFloatMessage("1,5")},
        {"PRECOS", "PRECO", "1 WHERE ID=1", notAFloatMessage("1 WHERE ID=1")},
        {"PRECOS", "PRECO", "", notAFloatMessage("")},
        {"PRECOS", "PRECO= 0, ID", "1", db::msg::badIdentifier("PRECO= 0, ID")},
        {"PRECOS X", "PRECO", "1", db::msg::badIdentifier("PRECOS X")},
    };
    for (const auto& c : cases) {
        m.sql.setSql("anterior");
        m.edtArquivo->setEditText(c.table);
        scriptedDialogs().press(MsgButton::Ok);
        processar(m.opMais, c.column, c.constant);
        EXPECT_EQ(boxes(), QStringList{systemError(c.error)}) << c.constant;
        EXPECT_EQ(m.sql.sql(), QStringList{"anterior"});
    }
    EXPECT_EQ(committedValues("PRECOS", "PRECO"), untouched);
}

// The table is the one named in the table-name box; the browsed table is
// reopened on its own name.
TEST_F(Aritmetica, UpdatesTheTableNamedInTheTableNameBox) {
    browse("PRECOS");
    m.edtArquivo->setEditText("OUTRA");
    processar(m.opMais, "PRECO", "1");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(m.sql.sql(), (QStringList{"Update OUTRA Set", "PRECO= PRECO+1"}));
    EXPECT_EQ(committedValues("OUTRA", "PRECO"), "1=101");
    EXPECT_EQ(committedValues("PRECOS", "PRECO"), untouched);
    EXPECT_TRUE(m.Table.active());
    EXPECT_EQ(m.Table.tableName(), "PRECOS");
}

// Before any table was opened the statement runs and is committed; the
// browsed table, which has no name, is left alone and nothing is reported.
TEST_F(Aritmetica, BeforeAnyTableWasOpenedSkipsTheReopening) {
    m.edtArquivo->setEditText("OUTRA");
    processar(m.opMais, "PRECO", "1");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committedValues("OUTRA", "PRECO"), "1=101");
    EXPECT_FALSE(m.Table.active());
}

}  // namespace
