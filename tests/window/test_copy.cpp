// The "Cruzar Campo" tab through the real window on real databases: each
// shown row's source read under one kind and written under another, posted
// and committed row by row.

#include "common/error.h"
#include "common/formats.h"
#include "ops/valuekinds.h"
#include "support/windowfixture.h"

#include <QLocale>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::refusedCommit;
using quarvo::test::scriptedDialogs;
using quarvo::test::systemError;

namespace {

// RECUSA refuses the commit of a transaction in which row 2 was changed.
const char* const schema = R"(
CREATE TABLE CP (ID INTEGER NOT NULL PRIMARY KEY, N NUMERIC(15,2), R NUMERIC(15,4), BIGN NUMERIC(18,4),
  F DOUBLE PRECISION, D TIMESTAMP, S VARCHAR(40), B BOOLEAN, I INTEGER);
CREATE TABLE LOG (ID INTEGER);
CREATE TABLE RECUSA (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(10), S2 VARCHAR(10));
INSERT INTO RECUSA VALUES (1, 'a', NULL);
INSERT INTO RECUSA VALUES (2, 'b', NULL);
INSERT INTO RECUSA VALUES (3, 'c', NULL);
CREATE EXCEPTION E_RECUSA 'commit recusado';
)";

const QStringList psql = {
    "CREATE TRIGGER RECUSA_MARCA FOR RECUSA ACTIVE AFTER UPDATE AS BEGIN "
    "IF (NEW.ID = 2) THEN RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', '1'); END",
    // Cleared before refusing: the rollback that follows keeps the context.
    "CREATE TRIGGER RECUSA_COMMIT ACTIVE ON TRANSACTION COMMIT AS BEGIN "
    "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'RECUSAR') = '1') THEN BEGIN "
    "RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', NULL); EXCEPTION E_RECUSA; END END",
};

class CruzarCampo : public WindowTest {
protected:
    void SetUp() override {
        saved_ = QLocale();
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        AjustaFormatos();
        WindowTest::SetUp();
        db.exec(QString::fromLatin1(schema));
        db.exec(psql);
        connect({});
    }
    void TearDown() override {
        QLocale::setDefault(saved_);
        AjustaFormatos();
    }

    void choose(ValueKind from, const QString& source, ValueKind to, const QString& target) {
        QRadioButton* const sources[] = {m.rbdInteger, m.rbdReal, m.rbdFloat, m.rbdData, m.rbdString, m.rbdBoolean};
        QRadioButton* const targets[] = {m.rbpInteger, m.rbpReal, m.rbpFloat, m.rbpData, m.rbpString, m.rbpBoolean};
        sources[int(from)]->setChecked(true);
        targets[int(to)]->setChecked(true);
        m.edtdoCampo->setText(source);
        m.pCampo->setText(target);
    }

    QLocale saved_;
};

struct CopyCase {
    const char* name;
    QStringList rows;  // inserted into CP
    ValueKind from;
    const char* source;
    ValueKind to;
    const char* target;
    const char* expected;  // the target column as committed
    QString error;         // the failure that stops the run, if any
    bool inEditState;      // the failing row was left in edit state
    bool commits;          // at least one row was committed
};

TEST_F(CruzarCampo, CopiesUnderTheCheckedKinds) {
    using K = ValueKind;
    const CopyCase cases[] = {
        {"Real to Real", {"INSERT INTO CP (ID, N) VALUES (1, 12.50)"}, K::Real, "N", K::Real, "R", "1=12.5", {}, false, true},
        {"Float to Real in place", {"INSERT INTO CP (ID, F) VALUES (1, 1.23456)"}, K::Float, "F", K::Real, "F",
         "1=1.2346", {}, false, true},
        {"Data to Data clears the time", {"INSERT INTO CP (ID, D) VALUES (1, '2020-12-31 14:15:00')"}, K::Data, "D",
         K::Data, "D", "1=31/12/2020", {}, false, true},
        {"Boolean to String",
         {"INSERT INTO CP (ID, B) VALUES (1, TRUE)", "INSERT INTO CP (ID, B) VALUES (2, FALSE)"}, K::Boolean, "B",
         K::String, "S", "1=TRUE 2=FALSE", {}, false, true},
        {"String to Boolean",
         {"INSERT INTO CP (ID, S, B) VALUES (1, 'true', FALSE)", "INSERT INTO CP (ID, S, B) VALUES (2, 'True', FALSE)",
          "INSERT INTO CP (ID, S, B) VALUES (3, 'TRUE', FALSE)", "INSERT INTO CP (ID, S, B) VALUES (4, 'false', TRUE)",
          "INSERT INTO CP (ID, S) VALUES (5, 'T')", "INSERT INTO CP (ID, S) VALUES (6, '1')",
          "INSERT INTO CP (ID, S) VALUES (7, ' TRUE')"},
         K::String, "S", K::Boolean, "B", "1=True 2=True 3=True 4=False 5=null 6=null 7=null", {}, false, true},
        // Nothing written, yet the row is posted and committed.
        {"String to Boolean with another text", {"INSERT INTO CP (ID, S) VALUES (1, 'T')"}, K::String, "S",
         K::Boolean, "B", "1=null", {}, false, true},
        {"Integer to Integer on 12.5",
         {"INSERT INTO CP (ID, N) VALUES (1, 1.00)", "INSERT INTO CP (ID, N) VALUES (2, 12.50)",
          "INSERT INTO CP (ID, N) VALUES (3, 3.00)"},
         K::Integer, "N", K::Integer, "I", "1=1 2=null 3=null", notAnIntegerMessage("12.5"), true, true},
        {"1,5 into Real",
         {"INSERT INTO CP (ID, S) VALUES (1, '2.5')", "INSERT INTO CP (ID, S) VALUES (2, '1,5')"}, K::String, "S",
         K::Real, "R", "1=2.5 2=null", notAFloatMessage("1,5"), true, true},
        {"1,5 into Float",
         {"INSERT INTO CP (ID, S) VALUES (1, '2.5')", "INSERT INTO CP (ID, S) VALUES (2, '1,5')"}, K::String, "S",
         K::Float, "F", "1=2.5 2=null", notAFloatMessage("1,5"), true, true},
        {"an amount of 18 digits keeps 15", {"INSERT INTO CP (ID, BIGN) VALUES (1, 12345678901234.5678)"}, K::Real,
         "BIGN", K::Real, "BIGN", "1=12345678901234.6", {}, false, true},
        {"a double of 17 digits keeps 15", {"INSERT INTO CP (ID, F) VALUES (1, 1.2345678901234567)"}, K::Float, "F",
         K::String, "S", "1=1.23456789012346", {}, false, true},
        {"a missing source column", {"INSERT INTO CP (ID, S) VALUES (1, 'x')"}, K::String, "NADA", K::String, "S",
         "1=x", db::msg::fieldNotFound("NADA"), false, false},
        {"an empty table", {}, K::String, "S", K::String, "S", "", {}, false, false},
    };
    // Rows deleted between cases free space that new rows may fill in any
    // order: the grid's order is made explicit.
    sortBy("ID");
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        m.dtbSuporte.rollback();
        m.Table.close();
        db.exec(QStringList{"DELETE FROM CP", "DELETE FROM LOG"} + c.rows);
        browse("CP");
        pending("INSERT INTO LOG VALUES (1)");
        choose(c.from, c.source, c.to, c.target);
        if (!c.error.isEmpty()) scriptedDialogs().press(MsgButton::Ok);
        w.click(m.SpeedButton4);

        EXPECT_EQ(boxes(), c.error.isEmpty() ? QStringList{} : QStringList{systemError(c.error)});
        EXPECT_EQ(committedValues("CP", c.target), c.expected);
        EXPECT_EQ(committed("SELECT COUNT(*) FROM LOG"), c.commits ? "1" : "0");
        EXPECT_EQ(m.Table.state(), c.inEditState ? db::DataSetState::Edit : db::DataSetState::Browse);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(m.Table.eof());
        }
    }
}

// A NULL source stays NULL whatever the two kinds: nothing is made up (no
// 0, no 30/12/1899, no FALSE, no empty text) and the run goes on to the next
// row, where a value is copied as usual.
TEST_F(CruzarCampo, ANullSourceWritesNullUnderEveryPairOfKinds) {
    db.exec(QString::fromLatin1(R"(
CREATE TABLE NUL (ID INTEGER NOT NULL PRIMARY KEY,
  I INTEGER, R NUMERIC(15,4), F DOUBLE PRECISION, D TIMESTAMP, S VARCHAR(40), B BOOLEAN,
  TI INTEGER, TR NUMERIC(15,4), TF DOUBLE PRECISION, TD TIMESTAMP, TS VARCHAR(40), TB BOOLEAN);
)"));
    struct Kind {
        ValueKind kind;
        const char* source;
        const char* value;     // the source column's value in row 3
        const char* transfer;  // that value read under the kind
        const char* target;
    };
    const Kind kinds[] = {
        {ValueKind::Integer, "I", "7", "7", "TI"},
        {ValueKind::Real, "R", "7", "7", "TR"},
        {ValueKind::Float, "F", "7", "7", "TF"},
        {ValueKind::Data, "D", "'2021-03-04'", "04/03/2021", "TD"},
        {ValueKind::String, "S", "'7'", "7", "TS"},
        {ValueKind::Boolean, "B", "TRUE", "TRUE", "TB"},
    };
    // Every target starts with a value, so a row the copy skipped would show.
    const QString targets = "TI, TR, TF, TD, TS, TB";
    const QString startValues = "1, 1, 1, '2000-01-01', 'x', FALSE";
    sortBy("ID");
    for (const Kind& from : kinds) {
        for (const Kind& to : kinds) {
            SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(from.source, to.target).toStdString());
            m.Table.close();
            db.exec(QStringList{
                "DELETE FROM NUL",
                QStringLiteral("INSERT INTO NUL (ID, %1) VALUES (1, %2)").arg(targets, startValues),
                QStringLiteral("INSERT INTO NUL (ID, %1) VALUES (2, %2)").arg(targets, startValues),
                QStringLiteral("INSERT INTO NUL (ID, %1, %3) VALUES (3, %2, %4)")
                    .arg(targets, startValues, from.source, from.value)});
            browse("NUL");
            choose(from.kind, from.source, to.kind, to.target);
            // Under some pairs row 3's value does not convert (a date is no
            // integer): the run then stops there, after the two NULL rows.
            QString error;
            try {
                targetValue(to.kind, from.transfer);
            } catch (const Error& e) {
                error = e.message();
            }
            if (!error.isEmpty()) scriptedDialogs().press(MsgButton::Ok);
            w.click(m.SpeedButton4);

            EXPECT_EQ(boxes(), error.isEmpty() ? QStringList{} : QStringList{systemError(error)});
            const QString values = committedValues("NUL", to.target);
            EXPECT_TRUE(values.startsWith("1=null 2=null 3=")) << values.toStdString();
            if (error.isEmpty()) {
                EXPECT_NE(values, "1=null 2=null 3=null");
            }
        }
    }
}

TEST_F(CruzarCampo, DataToStringWritesTheRegionalDateSeparator) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    AjustaFormatos();
    db.exec(QStringList{"INSERT INTO CP (ID, D) VALUES (1, '2020-12-31 14:15:00')"});
    browse("CP");
    choose(ValueKind::Data, "D", ValueKind::String, "S");
    w.click(m.SpeedButton4);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committedValues("CP", "S"), "1=31.12.2020");
}

// A refused commit undoes that row only: the helper reports it, and the run
// goes on and commits the next rows.
TEST_F(CruzarCampo, ARefusedCommitUndoesThatRowAndTheRunGoesOn) {
    browse("RECUSA");
    choose(ValueKind::String, "S", ValueKind::String, "S2");
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton4);
    EXPECT_EQ(boxes(), QStringList{refusedCommit()});
    EXPECT_EQ(committedValues("RECUSA", "S2"), "1=a 2=null 3=c");
    // Read again for the undone row, on the row where the run ended.
    EXPECT_EQ(m.Table.recNo(), 2);
    m.Table.moveTo(1);
    EXPECT_TRUE(m.Table.fieldByName("S2").isNull());
}

}  // namespace
