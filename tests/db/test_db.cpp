// The data-access layer against real databases: conversions of every column
// type, walks with commits, rollback, posting without a primary key, BLOB
// bytes, inserts, and the failures the server and fbclient report.

#include "support/testdb.h"

#include "common/formats.h"
#include "db/field.h"
#include "db/query.h"
#include "db/sqltext.h"
#include "db/table.h"

#include <QLocale>
#include <functional>
#include <gtest/gtest.h>

using namespace quarvo;
using namespace quarvo::db;
using namespace quarvo::test;

namespace {

// Gives each test its own database and a connection to it. Tests change rows through conn and
// check them through db, so a change has to be committed on conn before db is asked for it. The
// connection is only configured here; most tests leave it to the first table or query to open it.
class DbTest : public ::testing::Test {
protected:
    // AjustaFormatos() runs after the default locale is set, so that the formats follow it. The
    // expected texts below, such as 31/12/2020, depend on this pair of calls.
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        AjustaFormatos();
        conn.setDatabase(db.path());
    }
    // Puts the formats back for whatever test runs next, also after a test that switched to
    // another locale itself.
    void TearDown() override {
        QLocale::setDefault(QLocale::system());
        AjustaFormatos();
    }
    void exec(const QString& sql) {
        Query q(conn);
        q.setSql(sql);
        q.execSql();
    }
    // Declared before conn, and so destroyed after it: the connection is gone before the database
    // it points to.
    TestDatabase db;
    Connection conn;
};

// One row of every type, and one row of nulls.
const char* kAllTypes =
    "CREATE TABLE ALLTYPES (ID INTEGER NOT NULL PRIMARY KEY, SI SMALLINT, II INTEGER, BI BIGINT,"
    " NU NUMERIC(15,4), NS NUMERIC(4,2), DB DOUBLE PRECISION, FL FLOAT, DT DATE, TM TIME, TS TIMESTAMP,"
    " VC VARCHAR(20), CH CHAR(5), BO BOOLEAN, MEM BLOB SUB_TYPE 1, BIN BLOB SUB_TYPE 0,"
    " NN VARCHAR(10) CHARACTER SET NONE)";

// One column of the filled row with the result expected of each conversion. asCurrency counts
// ten-thousandths, so -7 is -70000 and 12.5 is 125000.
struct ReadCase {
    const char* column;
    const char* asString;
    int32_t asInteger;  // INT32_MIN: must fail
    int64_t asCurrency;  // INT64_MIN: must fail
    double asFloat;      // NAN: must fail
    bool asBoolean;
};

TEST_F(DbTest, ReadsEveryTypeUnderEveryConversion) {
    db.exec(kAllTypes);
    db.exec("INSERT INTO ALLTYPES VALUES (1, -7, 123456, 9000000000, 1234.5678, 12.5, 1234.5, 0.5,"
            " '2020-12-31', '14:15:00', '2020-12-31 14:15:00', 'Ação', 'ab', TRUE, 'memo é', 'bin', 'x')");
    db.exec("INSERT INTO ALLTYPES (ID) VALUES (2)");
    Table t(conn);
    t.setTableName("ALLTYPES");
    t.open();

    const double fail = std::nan("");
    // Halves go to the even neighbour: 1234.5 gives 1234 and 0.5 gives 0, while 1234.5678 is past
    // the half and gives 1235. BI is beyond 32 bits, so it fails as an integer but still fits as
    // currency. CH is a CHAR(5) and must come back without its padding.
    const ReadCase cases[] = {
        {"SI", "-7", -7, -70000, -7.0, true},
        {"II", "123456", 123456, 1234560000, 123456.0, true},
        {"BI", "9000000000", INT32_MIN, 90000000000000, 9e9, true},
        {"NU", "1234.5678", 1235, 12345678, 1234.5678, true},
        {"NS", "12.5", 12, 125000, 12.5, true},  // 12.5 rounds half to even
        {"DB", "1234.5", 1234, 12345000, 1234.5, true},
        {"FL", "0.5", 0, 5000, 0.5, true},
        {"VC", "Ação", INT32_MIN, INT64_MIN, fail, false},
        {"CH", "ab", INT32_MIN, INT64_MIN, fail, false},
        {"BO", "True", 1, INT64_MIN, fail, true},
        {"MEM", "memo é", INT32_MIN, INT64_MIN, fail, false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.column);
        Field& f = t.fieldByName(c.column);
        EXPECT_EQ(f.asString(), QString::fromUtf8(c.asString));
        if (c.asInteger == INT32_MIN)
            EXPECT_THROW(f.asInteger(), Error);
        else
            EXPECT_EQ(f.asInteger(), c.asInteger);
        if (c.asCurrency == INT64_MIN)
            EXPECT_THROW(f.asCurrency(), Error);
        else
            EXPECT_EQ(f.asCurrency(), c.asCurrency);
        // A NaN is unequal even to itself, so the marker has to be found with isnan rather than
        // with ==.
        if (std::isnan(c.asFloat))
            EXPECT_THROW(f.asFloat(), Error);
        else
            EXPECT_DOUBLE_EQ(f.asFloat(), c.asFloat);
        // The boolean given for MEM in the table is only a filler and is not compared.
        if (f.dataType() != ftMemo) {
            EXPECT_EQ(f.asBoolean(), c.asBoolean);
        }
    }
    EXPECT_EQ(t.fieldByName("FL").dataType(), ftFloat);
    EXPECT_EQ(t.fieldByName("NU").dataType(), ftBCD);
    EXPECT_EQ(t.fieldByName("BI").dataType(), ftLargeint);
    EXPECT_EQ(t.fieldByName("BIN").dataType(), ftBlob);
    EXPECT_EQ(t.fieldByName("MEM").dataType(), ftMemo);
    EXPECT_EQ(t.fieldByName("BO").dataType(), ftBoolean);

    // Dates and times.
    EXPECT_EQ(t.fieldByName("DT").asString(), "31/12/2020");
    EXPECT_EQ(t.fieldByName("TM").asString(), "14:15:00");
    EXPECT_EQ(t.fieldByName("TS").asString(), "31/12/2020 14:15:00");
    EXPECT_EQ(t.fieldByName("DT").asDateTime(), dateTimeFromYmd(2020, 12, 31));
    EXPECT_EQ(t.fieldByName("TS").asDateTime(), dateTimeFromYmd(2020, 12, 31, 14, 15, 0));
    // A whole number reads as a date serial, but the reverse is refused: a date does not read as
    // an integer.
    EXPECT_EQ(t.fieldByName("II").asDateTime(), serialToDateTime(123456.0));
    EXPECT_THROW(t.fieldByName("DT").asInteger(), Error);
    EXPECT_THROW(t.fieldByName("VC").asDateTime(), Error);

    // A row of nulls reads as 0, 0.0, date 0, empty text and false.
    t.next();
    // Starts at 1 to skip ID, the one column that holds a value in this row. The loop also covers
    // BIN and NN, which the table of cases leaves out.
    for (int i = 1; i < t.fieldCount(); ++i) {
        Field& f = t.field(i);
        SCOPED_TRACE(f.fieldName().toStdString());
        EXPECT_TRUE(f.isNull());
        EXPECT_EQ(f.asString(), "");
        EXPECT_EQ(f.asInteger(), 0);
        EXPECT_EQ(f.asCurrency(), 0);
        EXPECT_EQ(f.asFloat(), 0.0);
        EXPECT_EQ(f.asDateTime(), DateTime{});
        EXPECT_FALSE(f.asBoolean());
    }
}

// Writes each column through a setter that mostly differs from its own type, then reads the result
// through db, so that what is checked is the stored value and not the one held by the table.
TEST_F(DbTest, WritesEveryTypeAndReadsItBackFromTheDatabase) {
    db.exec(kAllTypes);
    db.exec("INSERT INTO ALLTYPES (ID) VALUES (1)");
    Table t(conn);
    t.setTableName("ALLTYPES");
    t.open();
    t.edit();
    t.fieldByName("SI").setAsString("-12");
    t.fieldByName("II").setAsFloat(2.5);  // rounds half to even
    t.fieldByName("BI").setAsInteger(77);
    t.fieldByName("NU").setAsString("1.23456");  // four decimals, half to even
    t.fieldByName("NS").setAsCurrency(123456);  // 12.3456 -> 12.35
    t.fieldByName("DB").setAsString("1E-5");
    // Currency again in ten-thousandths: 2500 is 0.25.
    t.fieldByName("FL").setAsCurrency(2500);
    t.fieldByName("DT").setAsString("1/2/80");  // two-digit year, window of 50
    t.fieldByName("TM").setAsString("08:05:09");
    t.fieldByName("TS").setAsDateTime(dateTimeFromYmd(2021, 3, 4, 5, 6, 7));
    // As a double the sum is 0.30000000000000004; the text written is the shorter 0.3.
    t.fieldByName("VC").setAsFloat(0.1 + 0.2);
    t.fieldByName("CH").setAsBoolean(true);
    t.fieldByName("BO").setAsString("false");
    t.fieldByName("MEM").setAsString("texto longo é");
    t.fieldByName("NN").setAsString("çã");
    t.post();
    conn.commit();

    EXPECT_EQ(db.scalar("SELECT SI FROM ALLTYPES"), "-12");
    EXPECT_EQ(db.scalar("SELECT II FROM ALLTYPES"), "2");
    EXPECT_EQ(db.scalar("SELECT BI FROM ALLTYPES"), "77");
    EXPECT_EQ(db.scalar("SELECT NU FROM ALLTYPES"), "1.2346");
    EXPECT_EQ(db.scalar("SELECT NS FROM ALLTYPES"), "12.35");
    EXPECT_EQ(db.scalar("SELECT DB FROM ALLTYPES"), "1E-5");
    EXPECT_EQ(db.scalar("SELECT FL FROM ALLTYPES"), "0.25");
    // Only the year is asked for, since that is the part the two-digit input leaves to be worked
    // out: 80 becomes 1980.
    EXPECT_EQ(db.scalar("SELECT EXTRACT(YEAR FROM DT) FROM ALLTYPES"), "1980");
    EXPECT_EQ(db.scalar("SELECT TM FROM ALLTYPES"), "08:05:09");
    EXPECT_EQ(db.scalar("SELECT TS FROM ALLTYPES"), "04/03/2021 05:06:07");
    EXPECT_EQ(db.scalar("SELECT VC FROM ALLTYPES"), "0.3");
    EXPECT_EQ(db.scalar("SELECT CH FROM ALLTYPES"), "True");
    EXPECT_EQ(db.scalar("SELECT BO FROM ALLTYPES"), "False");
    EXPECT_EQ(db.scalar("SELECT MEM FROM ALLTYPES"), QString::fromUtf8("texto longo é"));
    EXPECT_EQ(db.scalar("SELECT NN FROM ALLTYPES"), QString::fromUtf8("çã"));

    // Text that does not convert is refused and the row keeps its value.
    t.edit();
    // Each line breaks one rule: a decimal comma even under a Brazilian locale, a fraction for an
    // integer column, 40000 above the SMALLINT maximum of 32767, a date with the wrong separator,
    // a word that is no boolean, and 21 characters for a VARCHAR(20).
    EXPECT_THROW(t.fieldByName("DB").setAsString("1,5"), Error);
    EXPECT_THROW(t.fieldByName("II").setAsString("12.5"), Error);
    EXPECT_THROW(t.fieldByName("SI").setAsInteger(40000), Error);
    EXPECT_THROW(t.fieldByName("DT").setAsString("31.12.2020"), Error);
    EXPECT_THROW(t.fieldByName("BO").setAsString("talvez"), Error);
    EXPECT_THROW(t.fieldByName("VC").setAsString(QString(21, 'x')), Error) << "no silent truncation";
    EXPECT_EQ(t.fieldByName("DB").asString(), "1E-5");
    // An empty text writes null to every type but text.
    t.fieldByName("NU").setAsString("");
    t.fieldByName("VC").setAsString("");
    t.post();
    conn.commit();
    // COALESCE makes a null visible as the word null, which keeps it apart from an empty text. The
    // result "null/" means NU became null and VC became an empty string.
    EXPECT_EQ(db.scalar("SELECT COALESCE(CAST(NU AS VARCHAR(20)), 'null') || '/' || COALESCE(VC, 'null') FROM ALLTYPES"),
              "null/");
}

TEST_F(DbTest, DatesFollowTheRegionalSeparator) {
    db.exec("CREATE TABLE D (ID INTEGER PRIMARY KEY, DT DATE)");
    db.exec("INSERT INTO D VALUES (1, '2020-12-31')");
    // Overrides the locale of SetUp() before the table is opened; from here on the dot separates
    // dates and the slash is refused.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    AjustaFormatos();
    Table t(conn);
    t.setTableName("D");
    t.open();
    EXPECT_EQ(t.fieldByName("DT").asString(), "31.12.2020");
    t.edit();
    EXPECT_THROW(t.fieldByName("DT").setAsString("31/12/2020"), Error);
    t.fieldByName("DT").setAsString("01.02");  // day and month alone: the current year
    t.post();
    int year, month, day;
    decodeDate(now(), year, month, day);
    conn.commit();
    // EXTRACT gives plain numbers, so February appears as 2 and not 02. That the month is 2 also
    // proves the text was read day first.
    EXPECT_EQ(db.scalar("SELECT EXTRACT(YEAR FROM DT) || '-' || EXTRACT(MONTH FROM DT) FROM D"),
              QString("%1-2").arg(year));
}

TEST_F(DbTest, WalkThatCommitsEveryRowContinuesPastTheFetchBatch) {
    db.exec("CREATE TABLE W (ID INTEGER PRIMARY KEY, V INTEGER)");
    // One server-side block inserts all the rows, which spares 10,000 separate statements.
    db.exec("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 10000) DO BEGIN"
            " INSERT INTO W VALUES (:I, 0); I = I + 1; END END");
    Table t(conn);
    t.setTableName("W");
    t.setIndexFieldNames("ID");
    t.open();
    int n = 0;
    for (t.first(); !t.eof(); t.next()) {
        // Each pass posts and commits while the table still has rows to read. The walk can only
        // reach the end if the commit leaves the reading cursor usable.
        t.edit();
        t.fieldByName("V").setAsInteger(t.fieldByName("ID").asInteger() * 2);
        t.post();
        conn.commit();
        ++n;
    }
    EXPECT_EQ(n, 10000);
    // recNo() counts from 0 and stays on the last row at the end, so 10,000 rows end at 9999.
    EXPECT_EQ(t.recNo(), 9999);
    // Closing undoes whatever was not committed, so the count that follows holds committed rows
    // only. It compares V with each row's own ID, which would also show a value posted to the
    // wrong row.
    conn.close();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM W WHERE V = ID * 2"), "10000");
}

TEST_F(DbTest, RollbackKeepsRowsAsReadAndEditedAndCloseUndoesWork) {
    db.exec("CREATE TABLE R (ID INTEGER PRIMARY KEY, V VARCHAR(10))");
    db.exec("INSERT INTO R VALUES (1, 'a')");
    db.exec("INSERT INTO R VALUES (2, 'b')");
    Table t(conn);
    t.setTableName("R");
    t.open();
    t.edit();
    t.fieldByName("V").setAsString("edited");
    t.post();
    // The rollback undoes the posted change in the database but neither closes the table nor reads
    // it again. Screen and database therefore differ until the close and open below.
    conn.rollback();
    EXPECT_TRUE(t.active());
    EXPECT_EQ(t.fieldByName("V").asString(), "edited") << "the grid keeps what it showed";
    EXPECT_EQ(db.scalar("SELECT V FROM R WHERE ID = 1"), "a");
    t.close();
    t.open();
    EXPECT_EQ(t.fieldByName("V").asString(), "a");

    t.edit();
    t.fieldByName("V").setAsString("lost");
    t.post();
    // Closing the connection does more than a rollback: the posted but uncommitted change is lost
    // and the table is closed as well.
    conn.close();
    EXPECT_FALSE(t.active());
    EXPECT_EQ(db.scalar("SELECT V FROM R WHERE ID = 1"), "a");
}

// Rows a rollback undid are known as such until the table is read again,
// which goes back to the same row by its key wherever it now sits.
TEST_F(DbTest, RowsUndoneByARollbackUntilReadAgainOnTheSameRow) {
    db.exec("CREATE TABLE R (ID INTEGER PRIMARY KEY, V VARCHAR(10))");
    db.exec(QStringList{"INSERT INTO R VALUES (1, 'a')", "INSERT INTO R VALUES (2, 'b')",
                        "INSERT INTO R VALUES (3, 'c')"});
    Table t(conn);
    t.setTableName("R");
    t.setIndexFieldNames("ID");
    t.open();
    Query before(conn);  // read before the change: stored values
    before.setSql("SELECT V FROM R");
    before.open();
    // Positions count from 0, so this is the row with ID 2, the same row that the second query
    // reads.
    t.moveTo(1);
    t.edit();
    t.fieldByName("V").setAsString("x");
    t.post();
    Query after(conn);  // read after it: the change's values
    after.setSql("SELECT V FROM R WHERE ID = 2");
    after.open();
    EXPECT_FALSE(t.holdsUndoneRows());
    conn.rollback();
    // The table made the change and the second query read it inside the same transaction, so both
    // hold values that no longer exist. The first query had read the stored values before the
    // change and stays valid.
    EXPECT_TRUE(t.holdsUndoneRows());
    EXPECT_FALSE(before.holdsUndoneRows());
    EXPECT_TRUE(after.holdsUndoneRows());
    // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too.
    try {
        t.edit();
        ADD_FAILURE() << "edited a row whose change was undone";
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), msg::rowUndone);
    }

    db.exec("INSERT INTO R VALUES (0, 'antes')");  // row 2 moves down one place
    // The argument limits how many rows are searched for the key of the current row. The IDs are
    // now 0, 1, 2, 3, so ID 2 is found at position 2. With reopen(2), further down, only positions
    // 0 and 1 are searched and the table falls back to the first row.
    t.reopen(10);
    EXPECT_FALSE(t.holdsUndoneRows());
    EXPECT_EQ(t.recNo(), 2);
    EXPECT_EQ(t.fieldByName("ID").asString(), "2");
    EXPECT_EQ(t.fieldByName("V").asString(), "b");
    t.edit();
    t.fieldByName("V").setAsString("y");
    t.post();
    conn.commit();
    EXPECT_EQ(db.scalar("SELECT V FROM R WHERE ID = 2"), "y");

    t.reopen(2);  // past the rows looked through: the first row
    EXPECT_EQ(t.recNo(), 0);
}

// With two equal rows and no key, an update that looked for the row by its values would change
// both. The table has to tell them apart by the server's own row key.
TEST_F(DbTest, PostingWithoutPrimaryKeyChangesExactlyOneOfTwoIdenticalRows) {
    db.exec("CREATE TABLE DUP (A INTEGER, B VARCHAR(10))");
    db.exec("INSERT INTO DUP VALUES (1, 'x')");
    db.exec("INSERT INTO DUP VALUES (1, 'x')");
    Table t(conn);
    t.setTableName("DUP");
    t.open();
    EXPECT_TRUE(t.usesDbKey());
    t.next();
    t.edit();
    t.fieldByName("B").setAsString("y");
    t.post();
    // The row keys survive a commit while the table stays open.
    conn.commit();
    // Goes back to the other row after the commit without reading the table again, so the row key
    // used here was fetched before that commit.
    t.first();
    t.edit();
    t.fieldByName("A").setAsInteger(5);
    t.post();
    conn.commit();
    // The rows are joined as A followed by B: the second row became 1y and the first 5x. A change
    // that hit both rows would show the same letter or number twice.
    EXPECT_EQ(db.scalar("SELECT LIST(A || B, ',') FROM (SELECT A, B FROM DUP ORDER BY A)"), "1y,5x");
}

// A UNIQUE column that is also NOT NULL identifies a row as well as a primary key does, so the
// table uses it and does without the database key.
TEST_F(DbTest, UniqueNotNullKeyLocatesRows) {
    db.exec("CREATE TABLE UQ (CODE VARCHAR(5) NOT NULL UNIQUE, V INTEGER)");
    db.exec("INSERT INTO UQ VALUES ('a', 1)");
    db.exec("INSERT INTO UQ VALUES ('b', 1)");
    Table t(conn);
    t.setTableName("UQ");
    t.open();
    EXPECT_FALSE(t.usesDbKey());
    t.next();
    t.edit();
    t.fieldByName("V").setAsInteger(9);
    t.post();
    conn.commit();
    EXPECT_EQ(db.scalar("SELECT LIST(CODE || V, ',') FROM (SELECT CODE, V FROM UQ ORDER BY CODE)"), "a1,b9");
}

// The catalogue is read once per table per attachment; a statement this
// connection runs that changes a table's declaration (run alone, prepared
// first, or among script lines several to a round trip) shows at the next open.
TEST_F(DbTest, KeyAddedThroughTheConnectionShowsWhenTheTableOpensAgain) {
    // Each path gets its own table name, so that what was read about one table cannot hide a
    // missed refresh for the next.
    const std::vector<std::pair<QString, std::function<void(const QString&)>>> paths = {
        {"K_ALONE", [&](const QString& sql) { exec(sql); }},
        {"K_PREPARED",
         [&](const QString& sql) {
             Query q(conn);
             q.setSql(sql);
             q.prepare();
             q.execSql();
         }},
        {"K_LINES", [&](const QString& sql) {
             Query q(conn);
             const Query::LinesRun run = q.executeLines({sql});
             EXPECT_EQ(run.settled, 1);
             EXPECT_TRUE(run.failed.isEmpty());
         }},
    };
    for (const auto& [table, run] : paths) {
        SCOPED_TRACE(table.toStdString());
        db.exec(QStringLiteral("CREATE TABLE %1 (A INTEGER NOT NULL, B INTEGER)").arg(table));
        Table t(conn);
        t.setTableName(table);
        t.open();
        EXPECT_TRUE(t.usesDbKey());
        // Column 1 is B, counted from 0. It starts out nullable and is made NOT NULL by the second
        // statement below.
        EXPECT_FALSE(t.columnRequired(1));
        // The table is closed and the transaction ended before the declaration changes, since
        // Firebird can refuse to alter a table that is in use.
        t.close();
        conn.commit();
        run(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT PK_%1 PRIMARY KEY (A)").arg(table));
        // Firebird carries out a declaration change at commit, so each of the two statements is
        // committed before the next step relies on it.
        conn.commit();
        run(QStringLiteral("ALTER TABLE %1 ALTER B SET NOT NULL").arg(table));
        conn.commit();
        t.open();
        EXPECT_FALSE(t.usesDbKey());
        EXPECT_TRUE(t.columnRequired(1));
    }
}

TEST_F(DbTest, BinaryBlobAndTextsRoundTripUnchanged) {
    db.exec("CREATE TABLE B (ID INTEGER PRIMARY KEY, BIN BLOB SUB_TYPE 0, U VARCHAR(30), N VARCHAR(30) CHARACTER SET NONE)");
    db.exec("INSERT INTO B (ID) VALUES (1)");
    QByteArray all;
    // Holds each byte value once, including zero and bytes that are not valid UTF-8, so a cut at
    // zero or a lossy conversion to text would show.
    for (int i = 0; i < 256; ++i) all.append(char(i));
    Table t(conn);
    t.setTableName("B");
    t.open();
    t.edit();
    t.fieldByName("BIN").setAsBytes(all);
    t.fieldByName("U").setAsString(QString::fromUtf8("Ação é ñ ü"));
    t.fieldByName("N").setAsBytes(QByteArray("\xE1\xE9\xE7", 3));  // Windows-1252 bytes
    t.post();
    conn.commit();
    // Closing and opening makes the checks read what the database stored, not the values the table
    // still held from the edit.
    t.close();
    t.open();

    // The bytes are taken as text here and written back below; the text form must carry all 256
    // values for asBytes() to match at the end.
    QString text = t.fieldByName("BIN").asString();
    // The column has CHARACTER SET NONE, so the server gives back raw bytes and the three of them,
    // E1 E9 E7, are read as Windows-1252.
    EXPECT_EQ(t.fieldByName("N").asString(), QString::fromUtf8("áéç"));
    t.edit();
    t.fieldByName("BIN").setAsString(text);  // shown as text and written back unchanged
    t.fieldByName("N").setAsString(t.fieldByName("N").asString());
    t.post();
    conn.commit();
    t.close();
    t.open();
    EXPECT_EQ(t.fieldByName("BIN").asBytes(), all);
    EXPECT_EQ(t.fieldByName("N").asBytes(), QByteArray("\xE1\xE9\xE7", 3));
    EXPECT_EQ(t.fieldByName("U").asString(), QString::fromUtf8("Ação é ñ ü"));

    // A changed text in a Windows-1252 column stays Windows-1252.
    t.edit();
    t.fieldByName("N").setAsString(QString::fromUtf8("ção"));
    t.post();
    conn.commit();
    t.close();
    t.open();
    // In UTF-8 this text would take five bytes; the three found, E7 E3 and a plain o, show that
    // the column's encoding was kept.
    EXPECT_EQ(t.fieldByName("N").asBytes(), QByteArray("\xE7\xE3o", 3));
    EXPECT_EQ(t.fieldByName("N").asString(), QString::fromUtf8("ção"));
}

TEST_F(DbTest, EditOnAnEmptyTableInsertsARow) {
    db.exec("CREATE TABLE EMPTY1 (ID INTEGER PRIMARY KEY, V VARCHAR(10))");
    db.exec("CREATE TABLE EMPTY2 (V VARCHAR(10))");
    // The first table has a primary key and the second has none, so the inserted row has to be
    // found again both by key and by database key.
    for (const char* name : {"EMPTY1", "EMPTY2"}) {
        SCOPED_TRACE(name);
        Table t(conn);
        t.setTableName(name);
        t.open();
        EXPECT_TRUE(t.isEmpty());
        t.edit();
        EXPECT_EQ(t.state(), DataSetState::Insert);
        if (QString(name) == "EMPTY1") t.fieldByName("ID").setAsInteger(1);
        t.fieldByName("V").setAsString("novo");
        t.post();
        EXPECT_EQ(t.recNo(), 0);
        // The new row can be edited again at once: its key came back.
        t.edit();
        t.fieldByName("V").setAsString("outra");
        t.post();
        conn.commit();
        // LIST would give two values if the second post had inserted another row instead of
        // updating the first.
        EXPECT_EQ(db.scalar(QString("SELECT LIST(V) FROM %1").arg(name)), "outra");
    }
}

TEST_F(DbTest, MovingSettlesAPendingEdit) {
    db.exec("CREATE TABLE M (ID INTEGER PRIMARY KEY, V INTEGER)");
    db.exec("INSERT INTO M VALUES (1, 0)");
    db.exec("INSERT INTO M VALUES (2, 0)");
    Table t(conn);
    t.setTableName("M");
    t.open();
    t.edit();
    t.fieldByName("V").setAsInteger(7);
    // The table already stands on its first row, and yet the call settles the edit, so it is the
    // call to move that counts and not a change of position.
    t.first();  // written: posted
    EXPECT_EQ(t.state(), DataSetState::Browse);
    t.next();
    t.edit();
    t.first();  // nothing written: cancelled
    conn.commit();
    EXPECT_EQ(db.scalar("SELECT LIST(V) FROM (SELECT V FROM M ORDER BY ID)"), "7,0");
}

TEST_F(DbTest, FilterAndSortAreEvaluatedByTheServer) {
    db.exec("CREATE TABLE F (ID INTEGER PRIMARY KEY, NOME VARCHAR(10))");
    db.exec("INSERT INTO F VALUES (1, 'b')");
    db.exec("INSERT INTO F VALUES (2, 'a')");
    db.exec("INSERT INTO F VALUES (3, 'c')");
    Table t(conn);
    t.setTableName("F");
    t.open();
    // Walks the table from its first row each time, so the result shows both which rows are
    // present and their order.
    auto ids = [&] {
        QStringList out;
        for (t.first(); !t.eof(); t.next()) out << t.fieldByName("ID").asString();
        return out.join(',');
    };
    // Set while the table is open, and effective at once: by name downwards the rows are c, b, a,
    // which are IDs 3, 1, 2.
    t.setIndexFieldNames("NOME DESC");
    EXPECT_EQ(ids(), "3,1,2");
    t.setFiltered(true);
    t.setFilter("ID > 1");
    EXPECT_EQ(ids(), "3,2");
    // A refused filter keeps the rows shown and the new setting.
    EXPECT_THROW(t.setFilter("NADA = 1"), DbError);
    EXPECT_EQ(t.filter(), "NADA = 1");
    EXPECT_EQ(ids(), "3,2");
    t.setFilter("ID < 3");
    // A semicolon separates sort columns, so this is read as the column ID followed by "DROP TABLE
    // F", which is no column name and is refused.
    EXPECT_THROW(t.setIndexFieldNames("ID; DROP TABLE F"), DbError);
    EXPECT_THROW(t.setIndexFieldNames("SEMCOLUNA"), DbError);
    t.close();
    EXPECT_THROW(t.open(), DbError) << "the bad sort stays until mended";
    // Clears the column that does not exist, left from the refused setting. The filter ID < 3 is
    // still in force, hence the two rows.
    t.setIndexFieldNames("");
    t.open();
    EXPECT_EQ(ids(), "1,2");
}

// A row the server fails to produce (here a computed column dividing by zero)
// fails the move; the rows read before it stay usable, and so does a filter
// refused only once its first row is read.
TEST_F(DbTest, RowThatFailsToFetchLeavesTheRowsReadBeforeItEditable) {
    // Q divides by ID - 3, so the row with ID 3 cannot be read while the rows on either side can.
    db.exec("CREATE TABLE CF (ID INTEGER PRIMARY KEY, V INTEGER, Q COMPUTED BY (100 / (ID - 3)))");
    for (int i = 1; i <= 5; ++i) db.exec(QString("INSERT INTO CF VALUES (%1, 0)").arg(i));
    Table t(conn);
    t.setTableName("CF");
    t.setIndexFieldNames("ID");
    t.open();
    EXPECT_THROW(t.moveTo(4), DbError);
    ASSERT_TRUE(t.active());
    // The move to position 4 fails at the third row, so only IDs 1 and 2 have been fetched.
    EXPECT_EQ(t.fetchedCount(), 2);
    t.first();
    t.edit();
    t.fieldByName("V").setAsInteger(7);
    t.post();
    conn.commit();
    EXPECT_EQ(db.scalar("SELECT V FROM CF WHERE ID = 1"), "7");

    t.setFiltered(true);
    // This filter divides by zero for ID 1, the first row in the sort order, so the server accepts
    // the statement and fails only when a row is read.
    EXPECT_THROW(t.setFilter("100 / (ID - 1) > 0"), DbError);
    EXPECT_EQ(t.fetchedCount(), 2) << "the rows shown stay";
    t.moveTo(1);
    EXPECT_EQ(t.fieldByName("ID").asInteger(), 2);
    t.edit();
    t.fieldByName("V").setAsInteger(8);
    t.post();
    conn.commit();
    // Q is left out of the selection; with it, the third row would make this check fail as well.
    EXPECT_EQ(db.scalar("SELECT LIST(V) FROM (SELECT V FROM CF ORDER BY ID)"), "7,8,0,0,0");
}

// A post the server refuses keeps the row being edited, BLOB contents
// included, so the row posts once the fault is mended.
TEST_F(DbTest, RefusedPostKeepsTheBlobWrittenForTheRetry) {
    db.exec("CREATE TABLE BR (ID INTEGER PRIMARY KEY, U INTEGER UNIQUE, MEM BLOB SUB_TYPE 1)");
    db.exec("INSERT INTO BR VALUES (1, 1, 'velho')");
    Table t(conn);
    t.setTableName("BR");
    t.open();
    // First round: a refused insert. The second round below does the same with an update of an
    // existing row, where U = 2 is taken by the row added here.
    t.append();
    t.fieldByName("ID").setAsInteger(2);
    t.fieldByName("U").setAsInteger(1);  // taken
    t.fieldByName("MEM").setAsString("novo");
    EXPECT_THROW(t.post(), DbError);
    // The BLOB's content must still be readable after the refusal, since the retry sets only U
    // again.
    EXPECT_EQ(t.fieldByName("MEM").asString(), "novo");
    t.fieldByName("U").setAsInteger(2);
    t.post();

    t.first();
    t.edit();
    t.fieldByName("U").setAsInteger(2);  // taken
    t.fieldByName("MEM").setAsString("mudado");
    EXPECT_THROW(t.post(), DbError);
    t.fieldByName("U").setAsInteger(3);
    t.post();
    conn.commit();
    EXPECT_EQ(db.scalar("SELECT LIST(U || MEM) FROM (SELECT U, MEM FROM BR ORDER BY ID)"), "3mudado,2novo");
}

TEST_F(DbTest, FailuresCarryTheServersMessageAndLeaveTheConnectionUsable) {
    db.exec("CREATE TABLE OK1 (ID INTEGER)");
    conn.open();
    Table t(conn);
    t.setTableName("NAO_EXISTE");
    try {
        t.open();
        FAIL() << "opened a missing table";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains("Table unknown")) << e.message().toStdString();
        // 42S02 is the SQLSTATE for a missing table; it is compared because it does not depend on
        // the wording of the message.
        EXPECT_EQ(e.sqlState(), "42S02");
    }
    t.setTableName("");
    EXPECT_THROW(t.open(), DbError);
    // The same connection runs a query after two failed opens, which shows that neither left it in
    // a broken state.
    Query q(conn);
    q.setSql("SELECT COUNT(*) FROM OK1");
    q.open();
    EXPECT_EQ(q.field(0).asString(), "0");

    Connection missing;
    missing.setDatabase(db.path() + ".nao");
    try {
        missing.open();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains("I/O error")) << e.message().toStdString();
    }
    EXPECT_FALSE(missing.connected());
    // Without an attachment these calls must throw rather than do nothing or connect on their own.
    EXPECT_THROW(missing.commit(), DbError);
    EXPECT_THROW(missing.tableNames(), DbError);

    Connection unreachable;
    // Port 1 of the local machine, where no Firebird server is expected to listen, so the failure
    // comes from the network and not from the file.
    unreachable.setDatabase("127.0.0.1/1:" + db.path());
    try {
        unreachable.open();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains("Unable to complete network request")) << e.message().toStdString();
    }
    // The failed connection can be pointed at a good database and used.
    unreachable.setDatabase(db.path());
    conn.close();
    unreachable.open();
    EXPECT_TRUE(unreachable.tableNames().contains("OK1"));
}

// A query has no locator to read its rows again: once the transaction that
// read its BLOB ids really ended, a BLOB is refused rather than read by an id
// that now names nothing or another BLOB. A COMMIT run as a statement ends
// the transaction of an open cursor too: the rows read stay, reading more
// fails clearly. A retaining commit keeps both usable.
TEST_F(DbTest, ValuesOfAnEndedTransactionAreRefusedNotMisread) {
    db.exec("CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, BIN BLOB SUB_TYPE 0)");
    db.exec(QStringList{"INSERT INTO B VALUES (1, 'um')", "INSERT INTO B VALUES (2, 'dois')",
                        "INSERT INTO B VALUES (3, 'tres')"});
    Query q(conn);
    q.setSql("SELECT ID, BIN FROM B ORDER BY ID");
    q.open();
    // Asks for more rows than the three there are, so the cursor is read to its end. With no
    // cursor left open, the commit below ends the transaction for good.
    q.fetchMore(10);
    EXPECT_EQ(q.fieldByName("BIN").asString(), "um");
    conn.commit();  // every row read: the transaction really ends
    q.moveTo(1);
    EXPECT_EQ(q.fieldByName("ID").asString(), "2");  // plain values stay
    try {
        q.fieldByName("BIN").asString();
        ADD_FAILURE() << "read a BLOB id of an ended transaction";
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), msg::staleRow);
    }

    // The opposite case: with rows still to read, the commit keeps the transaction alive and the
    // BLOB of the first row remains readable.
    Query retained(conn);
    retained.setSql("SELECT ID, BIN FROM B ORDER BY ID");
    retained.open();  // one row read, the cursor open
    conn.commit();
    EXPECT_EQ(retained.fieldByName("BIN").asString(), "um");
    // A second query on the same connection sends COMMIT as plain text. It ends the transaction
    // that the first one is still reading in.
    Query command(conn);
    command.setSql("COMMIT");
    command.execSql();
    try {
        retained.next();
        ADD_FAILURE() << "read on with a cursor whose transaction ended";
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), msg::readInterrupted);
    }
    // After the failure the one row read is kept and the query counts as fully fetched, so it has
    // no more rows to ask for.
    EXPECT_EQ(retained.fetchedCount(), 1);
    EXPECT_TRUE(retained.allFetched());
}

TEST_F(DbTest, StatementTextIsSentWholeEvenWithAZeroCharacter) {
    db.exec("CREATE TABLE Z (V VARCHAR(10))");
    Query q(conn);
    // Cut at the zero, this would be a valid INSERT: it must not run as one.
    q.setSql(QString("INSERT INTO Z VALUES ('a')") + QChar(0) + "garbage");
    EXPECT_THROW(q.execSql(), DbError);
    q.setSql(QString("INSERT INTO Z VALUES ('a')") + QChar(0) + "garbage");
    // The prepared path is tried as well as the direct one, since each has to pass on the full
    // length of the text.
    EXPECT_THROW(q.prepare(), DbError);
    // Committed so that a row inserted by mistake would be visible to the count.
    conn.commit();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM Z"), "0");
}

TEST_F(DbTest, TableNamesAreTrimmedAndAscending) {
    // Created in descending order, so a list in order of creation would not pass as sorted.
    db.exec("CREATE TABLE ZETA (ID INTEGER)");
    db.exec("CREATE TABLE ALFA (ID INTEGER)");
    db.exec("CREATE VIEW MEIO AS SELECT ID FROM ALFA");
    conn.open();
    QStringList names = conn.tableNames();
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    // An exact match also shows the trimming: a name padded with blanks would not be found. Views
    // and system tables belong to the list too.
    EXPECT_TRUE(names.contains("ALFA"));
    EXPECT_TRUE(names.contains("MEIO"));
    EXPECT_TRUE(names.contains("RDB$RELATIONS"));
}

// An unquoted name starts with a letter and has no blanks or punctuation such as a semicolon or
// hyphen. A quoted one may hold a blank, but must not be empty, and a quote inside it has to be
// doubled.
TEST(Identifiers, OnlyFirebirdNamesPass) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"CLIENTES", true},   {"clientes_2", true}, {"A$B", true},       {"\"Minha Tabela\"", true},
                 {"\"a\"\"b\"", true}, {"", false},         {"1ABC", false},     {"A B", false},
                 {"A;DROP", false},    {"\"a\"b\"", false}, {"\"\"", false},     {"T--", false}};
    for (const Case& c : cases) EXPECT_EQ(isIdentifier(QString::fromUtf8(c.text)), c.ok) << c.text;
    // A quoted name keeps its case and has its doubled quotes undone, while an unquoted one is
    // turned to capitals, as Firebird does with it.
    EXPECT_EQ(identifierToName("\"a\"\"b\""), "a\"b");
    EXPECT_EQ(identifierToName("abc"), "ABC");
    EXPECT_EQ(stringLiteral("O'Brien"), "'O''Brien'");
    // Comma and semicolon both separate entries, the direction may be in either case, and a quoted
    // name may contain a blank.
    auto sort = parseSortList("A, \"b c\" DESC; C asc");
    // ASSERT rather than EXPECT, because the lines that follow read through the result and index
    // it.
    ASSERT_TRUE(sort);
    ASSERT_EQ(sort->size(), 3);
    EXPECT_TRUE((*sort)[1].descending);
    EXPECT_FALSE(parseSortList("A B"));
    EXPECT_FALSE(parseSortList("A,,B"));
    EXPECT_FALSE(parseSortList("A) UNION SELECT"));
    // Blank text is a valid list with no columns, unlike the refused texts above, which give no
    // list at all.
    EXPECT_TRUE(parseSortList("  ")->isEmpty());
}

// Adds nothing to DbTest but a suite name of its own, by which the tests that need a running
// server can be selected or left out.
class ServerTest : public DbTest {};

TEST_F(ServerTest, ConnectsThroughTheLoopbackServerWithItsPassword) {
    REQUIRE_TEST_SERVER();
    QString database = serverDatabase();
    Connection c;
    c.setDatabase(database);
    c.setPassword(testServerPassword());
    c.open();
    {
        // The query and the table live in this inner block, so both are gone before the connection
        // is closed.
        Query q(c);
        q.setSql("CREATE TABLE S (ID INTEGER PRIMARY KEY, V BLOB SUB_TYPE 0)");
        q.execSql();
        // The table has to be committed before the insert can use it.
        c.commit();
        q.setSql("INSERT INTO S VALUES (1, 'abc')");
        q.execSql();
        c.commit();
        Table t(c);
        t.setTableName("S");
        t.open();
        EXPECT_EQ(t.fieldByName("V").asString(), "abc");
        t.edit();
        t.fieldByName("V").setAsString("xyz");
        t.post();
        c.commit();
        t.close();
        t.open();
        EXPECT_EQ(t.fieldByName("V").asString(), "xyz");
    }
    c.close();

    Connection wrong;
    wrong.setDatabase(database);
    wrong.setPassword("not-the-password");
    try {
        wrong.open();
        FAIL();
    } catch (const DbError& e) {
        // 28000 is the SQLSTATE for a refused login, and isMissingPasswordError() must recognise
        // the error thrown for a wrong password too.
        EXPECT_EQ(e.sqlState(), "28000");
        EXPECT_TRUE(Connection::isMissingPasswordError(e));
    }
    // The same object is used again with the right password, so a refused login must not leave it
    // unusable.
    wrong.setPassword(testServerPassword());
    wrong.open();
    EXPECT_TRUE(wrong.tableNames().contains("S"));
}

}  // namespace
