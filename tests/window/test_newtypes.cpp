// The types of Firebird 4 and later (INT128, wide NUMERIC, DECFLOAT(16) and
// (34), TIME and TIMESTAMP WITH TIME ZONE) through a Firebird 5 and a
// Firebird 4 server and the 3.0.11 client: every path of the program on each of them, with what the
// server stored read back by another attachment that binds them to plain
// VARCHAR (SET BIND statements), so that stored values are compared exactly.
// Also the server's version, the errors the client has no text for and a
// file of that server opened through the embedded engine.

#include "support/mainwindow.h"
#include "support/windowfixture.h"
#include "support/scripteddialogs.h"
#include "support/testdb.h"

#include "db/connection.h"
#include "main/gridmodel.h"
#include "main/uFrmQuarvo.h"
#include "db/field.h"
#include "db/postbatch.h"
#include "db/query.h"
#include "db/table.h"
#include "export/xlsxwriter.h"
#include "db/scriptlines.h"
#include "ops/copy.h"
#include "ops/script.h"
#include "ops/statements.h"
#include "ops/walks.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

using namespace quarvo;
using namespace quarvo::test;

namespace {

const char* const tableScript =
    "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, I128 INT128, N38 NUMERIC(38,4), D16 DECFLOAT(16),"
    " D34 DECFLOAT(34), TZ TIME WITH TIME ZONE, TSZ TIMESTAMP WITH TIME ZONE, S VARCHAR(80), K INT128)";

// One value of a new type: as an SQL literal, as the server writes it, and
// as the program shows it.
struct Value {
    const char* column;
    const char* literal;
    const char* stored;
    const char* shown;
};

const Value values[] = {
    {"I128", "170141183460469231731687303715884105727", "170141183460469231731687303715884105727",
     "170141183460469231731687303715884105727"},
    {"I128", "-170141183460469231731687303715884105728", "-170141183460469231731687303715884105728",
     "-170141183460469231731687303715884105728"},
    {"N38", "1234567890123456789012345678901234.5678", "1234567890123456789012345678901234.5678",
     "1234567890123456789012345678901234.5678"},
    {"N38", "-0.0100", "-0.0100", "-0.01"},
    {"D16", "1.234567890123456E-300", "1.234567890123456E-300", "1.234567890123456E-300"},
    {"D16", "'-Infinity'", "-Infinity", "-Infinity"},
    {"D34", "-1.234567890123456789012345678901234E6000", "-1.234567890123456789012345678901234E+6000",
     "-1.234567890123456789012345678901234E+6000"},
    {"D34", "1E-6143", "1E-6143", "1E-6143"},
    {"D34", "1.20", "1.20", "1.20"},
    {"D34", "'NaN'", "NaN", "NaN"},
    {"TZ", "'23:59:59.9999 -03:00'", "23:59:59.9999 -03:00", "23:59:59.9999 -03:00"},
    {"TZ", "'12:00:00 Europe/Berlin'", "12:00:00.0000 Europe/Berlin", "12:00:00 Europe/Berlin"},
    {"TSZ", "'2025-06-30 12:00:00.1234 Europe/Berlin'", "2025-06-30 12:00:00.1234 Europe/Berlin",
     "30/06/2025 12:00:00.1234 Europe/Berlin"},
    {"TSZ", "'0001-01-01 00:00:00.0001 America/Sao_Paulo'", "0001-01-01 00:00:00.0001 America/Sao_Paulo",
     "01/01/0001 00:00:00.0001 America/Sao_Paulo"},
    {"TSZ", "'9999-12-31 23:59:59 +14:00'", "9999-12-31 23:59:59.0000 +14:00", "31/12/9999 23:59:59 +14:00"},
};

class NewTypes : public OnEachServer {
protected:
    void SetUp() override {
        REQUIRE_TEST_SERVER_WITH(target(), ServerFeature::NewTypes);
        database = serverDatabase(target());
        run({tableScript});
        c.setDatabase(database);
        c.setUser("SYSDBA");
        c.setPassword(testServerPassword(target()));
    }
    void TearDown() override {
        db::PostBatch::setBatching(db::Batching::Auto);
        db::ScriptLines::setBatching(db::Batching::Auto);
    }

    // Statements committed one by one through an attachment of their own.
    void run(const QStringList& statements) const {
        db::Connection other;
        other.setDatabase(database);
        other.setPassword(testServerPassword(target()));
        db::Query q(other);
        for (const QString& s : statements) {
            q.setSql(s);
            q.execSql();
            other.commit();
        }
    }

    // What the server holds, committed, through an attachment that binds the
    // new types to plain VARCHAR by statements: "null" for a null.
    QString stored(const QString& sql) const {
        db::Connection other;
        other.setDatabase(database);
        other.setPassword(testServerPassword(target()));
        db::Query q(other);
        for (const char* bind : {"SET BIND OF INT128 TO VARCHAR", "SET BIND OF DECFLOAT TO VARCHAR",
                                 "SET BIND OF TIME WITH TIME ZONE TO VARCHAR(60)",
                                 "SET BIND OF TIMESTAMP WITH TIME ZONE TO VARCHAR(60)"}) {
            q.setSql(bind);
            q.execSql();
        }
        q.setSql(sql);
        q.open();
        EXPECT_FALSE(q.eof()) << sql.toStdString();
        if (q.eof()) return {};
        const db::Field& f = q.field(0);
        for (db::FieldType bound : {db::ftFMTBcd, db::ftDecFloat, db::ftTimeTZ, db::ftDateTimeTZ})
            EXPECT_NE(f.dataType(), bound) << "the checker must see the server's own text";
        return f.isNull() ? QStringLiteral("null") : f.asString();
    }

    void openTable(db::Table& t, const QString& filter = {}) {
        t.setTableName("T");
        t.setIndexFieldNames("ID");
        if (!filter.isEmpty()) {
            t.setFilter(filter);
            t.setFiltered(true);
        }
        t.open();
    }

    // How the server names itself: "Firebird 5." or "Firebird 4.".
    QString engine() const { return target() == ServerTarget::Firebird4 ? "Firebird 4." : "Firebird 5."; }

    QString database;
    db::Connection c;
    ops::Progress none;
};

TEST_P(NewTypes, server_version_is_known_and_described) {
    c.open();
    EXPECT_TRUE(c.serverDescription().startsWith(engine())) << c.serverDescription().toStdString();
}

// Browsing shows every value readably and in full; a value written back as
// shown through the grid's path (the field's own text, then post) stores
// exactly what was there.
TEST_P(NewTypes, each_value_reads_shows_and_writes_back_exactly) {
    QStringList inserts;
    int id = 1;
    for (const Value& v : values) inserts << QStringLiteral("INSERT INTO T (ID, %1) VALUES (%2, %3)").arg(v.column).arg(id++).arg(v.literal);
    run(inserts);

    db::Table t(c);
    openTable(t);
    const QMap<QString, db::FieldType> kinds{{"I128", db::ftFMTBcd}, {"N38", db::ftFMTBcd}, {"D16", db::ftDecFloat},
                                             {"D34", db::ftDecFloat}, {"TZ", db::ftTimeTZ}, {"TSZ", db::ftDateTimeTZ}};
    for (auto k = kinds.begin(); k != kinds.end(); ++k) EXPECT_EQ(t.fieldByName(k.key()).dataType(), k.value()) << k.key().toStdString();
    EXPECT_EQ(t.fieldByName("S").dataType(), db::ftString);

    id = 1;
    for (const Value& v : values) {
        SCOPED_TRACE(std::string(v.column) + " " + v.literal);
        t.moveTo(id - 1);
        db::Field& f = t.fieldByName(v.column);
        EXPECT_EQ(f.asString(), v.shown);
        EXPECT_EQ(f.displayText(t.rowData(id - 1)), v.shown);
        // Written back as shown, and in the server's own form.
        t.edit();
        f.setAsString(f.asString());
        t.post();
        c.commit();
        EXPECT_EQ(stored(QStringLiteral("SELECT %1 FROM T WHERE ID = %2").arg(v.column).arg(id)), v.stored);
        ++id;
    }
}

// A table's column declared in the very shape of a bound type is text; an
// expression of that shape is all the program can go by.
TEST_P(NewTypes, declared_columns_of_a_bound_shape_stay_text) {
    run({"CREATE TABLE W (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(47) CHARACTER SET OCTETS, "
         "Z VARCHAR(58) CHARACTER SET OCTETS, I INT128)",
         "INSERT INTO W VALUES (1, 'abc', 'not a time', 5)"});
    db::Table t(c);
    t.setTableName("W");
    t.open();
    EXPECT_EQ(t.fieldByName("V").dataType(), db::ftString);
    EXPECT_EQ(t.fieldByName("Z").dataType(), db::ftString);
    EXPECT_EQ(t.fieldByName("I").dataType(), db::ftFMTBcd);
    EXPECT_EQ(t.fieldByName("Z").asString(), "not a time");
    t.edit();
    t.fieldByName("V").setAsString("xyz");
    t.post();
    c.commit();
    EXPECT_EQ(stored("SELECT V FROM W"), "xyz");
    db::Query q(c);
    q.setSql("SELECT V, I, I + 1 FROM W");
    q.open();
    EXPECT_EQ(q.field(0).dataType(), db::ftString);
    EXPECT_EQ(q.field(1).dataType(), db::ftFMTBcd);
    EXPECT_EQ(q.field(2).asString(), "6");
}

// Rows located by a key of a new type post exactly that row, also in a
// database without a character set (attached in the legacy set).
TEST_P(NewTypes, keys_of_new_types_locate_rows_in_utf8_and_legacy_databases) {
    QString dir = testServerDir(target());
    if (dir.endsWith('/')) dir.chop(1);
    const QString legacy = testServer(target()) + ':' + dir + "/newtypes-none-" + QUuid::createUuid().toString(QUuid::Id128) + ".fdb";
    db::Connection::createDatabase(legacy, "SYSDBA", testServerPassword(target()), "NONE");
    for (const QString& where : {database, legacy}) {
        SCOPED_TRACE(where.toStdString());
        database = where;
        run({"CREATE TABLE P (K INT128 NOT NULL PRIMARY KEY, Z TIMESTAMP WITH TIME ZONE NOT NULL, V VARCHAR(10), "
             "UNIQUE (Z))",
             "INSERT INTO P VALUES (170141183460469231731687303715884105727, '2025-01-01 10:00 Europe/Berlin', 'a')",
             "INSERT INTO P VALUES (170141183460469231731687303715884105726, '2025-01-01 10:00 America/Sao_Paulo', 'b')"});
        db::Connection conn;
        conn.setDatabase(database);
        conn.setPassword(testServerPassword(target()));
        db::Table t(conn);
        t.setTableName("P");
        t.setIndexFieldNames("K");
        t.open();
        // The larger key. Firebird 4.0.7 orders these two by its index out
        // of order (its index keys of INT128 hold 34 digits, and the keys
        // differ in the 39th), so the row is found by its value.
        while (!t.eof() && t.fieldByName("K").asString() != "170141183460469231731687303715884105727") t.next();
        ASSERT_FALSE(t.eof());
        t.edit();
        t.fieldByName("V").setAsString("ação");
        t.fieldByName("Z").setAsString("02/01/2025 11:00");
        t.post();
        conn.commit();
        EXPECT_EQ(stored("SELECT V || ' ' || Z FROM P WHERE K = 170141183460469231731687303715884105727"),
                  "ação 2025-01-02 11:00:00.0000 Europe/Berlin");
        EXPECT_EQ(stored("SELECT V FROM P WHERE K = 170141183460469231731687303715884105726"), "b");
    }
}

// Values typed in the grid: every digit kept, a zone typed kept, no zone
// typed keeps the row's zone; a text a type cannot hold is refused before
// anything is sent.
TEST_P(NewTypes, typed_values_are_stored_exactly_and_bad_ones_refused) {
    run({"INSERT INTO T (ID, TZ, TSZ) VALUES (1, '10:00 America/Sao_Paulo', '2025-01-02 03:04:05 America/Sao_Paulo')"});
    struct Typed {
        const char* column;
        const char* typed;
        const char* stored;  // nullptr: refused
    };
    const Typed typed[] = {
        {"I128", "-99999999999999999999999999999999999999", "-99999999999999999999999999999999999999"},
        {"I128", "12.5", "13"},  // rounded by the server
        {"I128", "abc", nullptr},
        {"N38", "0.00005", "0.0001"},
        {"N38", "1,5", nullptr},
        {"D16", "9.999999999999999E384", "9.999999999999999E+384"},
        {"D16", "-0", "-0"},
        {"D34", "0.1000000000000000000000000000000001", "0.1000000000000000000000000000000001"},
        {"D34", "1E", nullptr},
        {"TZ", "07:08:09.5", "07:08:09.5000 America/Sao_Paulo"},
        {"TZ", "07:08 +05:30", "07:08:00.0000 +05:30"},
        {"TSZ", "31/12/2024 23:00", "2024-12-31 23:00:00.0000 America/Sao_Paulo"},
        {"TSZ", "31/12/2024 23:00:00.1 Asia/Kolkata", "2024-12-31 23:00:00.1000 Asia/Kolkata"},
        {"TSZ", "31/02/2024", nullptr},
    };
    db::Table t(c);
    openTable(t);
    for (const Typed& v : typed) {
        SCOPED_TRACE(std::string(v.column) + " <- " + v.typed);
        t.edit();
        if (!v.stored) {
            EXPECT_THROW(t.fieldByName(v.column).setAsString(v.typed), quarvo::Error);
            t.cancel();
            continue;
        }
        t.fieldByName(v.column).setAsString(v.typed);
        t.post();
        c.commit();
        EXPECT_EQ(stored(QStringLiteral("SELECT %1 FROM T WHERE ID = 1").arg(v.column)), v.stored);
    }
}

// The filter, the order, "Conta Registros" and "Soma Campo" on the new types.
TEST_P(NewTypes, filter_order_count_and_sum) {
    run({"INSERT INTO T (ID, I128, N38, D34, TSZ) VALUES (1, 170141183460469231731687303715884105727, 1.5, 2.25, '2025-01-01 10:00 Europe/Berlin')",
         "INSERT INTO T (ID, I128, N38, D34, TSZ) VALUES (2, 5, 2.25, 1E-10, '2025-01-01 10:00 America/Sao_Paulo')",
         "INSERT INTO T (ID, I128, N38, D34, TSZ) VALUES (3, 7, 3.0001, 3, '2025-01-01 10:00 UTC')"});
    db::Table t(c);
    openTable(t, "I128 > 170141183460469231731687303715884105726 OR TSZ > TIMESTAMP '2025-01-01 12:00:00 UTC'");
    EXPECT_EQ(ops::countRows(t, none), 2);  // Berlin's 10:00 is 09:00 UTC, São Paulo's 13:00
    t.setFiltered(false);
    t.setIndexFieldNames("D34 DESC");
    QStringList order;
    for (t.first(); !t.eof(); t.next()) order << t.fieldByName("ID").asString();
    EXPECT_EQ(order, QStringList({"3", "1", "2"}));
    EXPECT_EQ(ops::sumColumn(t, "N38", ops::SumKind::Real, none), "6.7501");
    EXPECT_EQ(ops::sumColumn(t, "D34", ops::SumKind::Float, none), "5.2500000001");
    t.setIndexFieldNames("ID");
    t.setFilter("ID > 1");
    t.setFiltered(true);
    EXPECT_EQ(ops::sumColumn(t, "I128", ops::SumKind::Integer, none), "12");
    // A value beyond the kind is refused with the message of the narrower types.
    t.setFiltered(false);
    try {
        ops::sumColumn(t, "I128", ops::SumKind::Integer, none);
        ADD_FAILURE() << "an INT128 beyond 32 bits was summed as Integer";
    } catch (const quarvo::Error& e) {
        EXPECT_TRUE(e.message().contains("is not a valid integer value")) << e.message().toStdString();
    }
}

// "Grava Campo", "+ - * /", deleting and emptying: statements the server
// runs, each kind of column, results read back exactly.
TEST_P(NewTypes, set_value_arithmetic_delete_and_empty) {
    run({"INSERT INTO T (ID, I128, N38, D16, D34) VALUES (1, 1, 1, 1, 1)", "INSERT INTO T (ID) VALUES (2)"});
    db::Table t(c);
    db::Query sql(c);
    openTable(t, "ID = 1");
    ops::StatementTarget where{sql, t, QStringLiteral("ID = 1")};
    struct Step {
        const char* column;
        std::optional<ops::Arithmetic> op;  // none: set value
        const char* value;
        const char* stored;
    };
    const Step steps[] = {
        {"I128", std::nullopt, "99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
        {"I128", ops::Arithmetic::Multiply, "-1", "-99999999999999999999999999999999999999"},
        {"N38", std::nullopt, "1234567890123456789012345678901234.5678", "1234567890123456789012345678901234.5678"},
        {"N38", ops::Arithmetic::Add, "0.0001", "1234567890123456789012345678901234.5679"},
        {"D16", std::nullopt, "1.000000000000001", "1.000000000000001"},
        {"D16", ops::Arithmetic::Divide, "3", "0.3333333333333337"},
        {"D34", ops::Arithmetic::Subtract, "1E-30", "0.999999999999999999999999999999"},
        {"TSZ", std::nullopt, "2025-06-30 12:00:00.1234 Europe/Berlin", "2025-06-30 12:00:00.1234 Europe/Berlin"},
        {"TZ", std::nullopt, "12:00 -03:00", "12:00:00.0000 -03:00"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.column) + " " + s.value);
        if (s.op)
            ops::applyArithmetic(where, "T", s.column, s.op, s.value, none);
        else
            ops::setColumnValue(where, "T", s.column, s.value, none);
        EXPECT_EQ(stored(QStringLiteral("SELECT %1 FROM T WHERE ID = 1").arg(s.column)), s.stored);
        EXPECT_EQ(stored(QStringLiteral("SELECT IIF(%1 IS NULL, 'null', 'set') FROM T WHERE ID = 2").arg(s.column)), "null");
    }
    ops::deleteRows(where, none);
    EXPECT_EQ(stored("SELECT LIST(ID) FROM T"), "2");
    ops::emptyTables(sql, t, {"T"}, [](const QString&) {}, none);
    EXPECT_EQ(stored("SELECT COUNT(*) FROM T"), "0");
}

// Renumbering and "Str Zeros" into the new number types, the rows several
// to a round trip (EXECUTE BLOCK with TYPE OF COLUMN parameters) and one a
// round trip.
TEST_P(NewTypes, walks_write_new_types_batched_and_alone) {
    QStringList rows;
    for (int id = 1; id <= 5; ++id)
        rows << QStringLiteral("INSERT INTO T (ID, I128, TSZ) VALUES (%1, %2, '2025-01-01 10:00 Europe/Berlin')").arg(id).arg(id * 11);
    run(rows);
    for (db::Batching mode : {db::Batching::Always, db::Batching::Never}) {
        db::PostBatch::setBatching(mode);
        for (const char* column : {"I128", "N38", "D16", "D34"}) {
            SCOPED_TRACE(std::string(column) + (mode == db::Batching::Always ? " batched" : " alone"));
            db::Table t(c);
            openTable(t);
            const int64_t together = db::PostBatch::rowsSentSeveralToATrip();
            ops::renumber(t, column, "2147483645", none);
            c.commit();
            EXPECT_EQ(db::PostBatch::rowsSentSeveralToATrip() - together, mode == db::Batching::Always ? 5 : 0);
            EXPECT_EQ(stored(QStringLiteral("SELECT LIST(CAST(%1 AS BIGINT), ' ') FROM (SELECT %1 FROM T ORDER BY ID)").arg(column)),
                      "2147483645 2147483646 2147483647 2147483648 2147483649")
                << "as BIGINT would";
        }
        run({"UPDATE T SET I128 = ID * 11"});
        db::Table t(c);
        openTable(t);
        ops::padWithZeros(t, "I128", "6", none);
        c.commit();
        EXPECT_EQ(stored("SELECT LIST(I128, ' ') FROM (SELECT I128 FROM T ORDER BY ID)"), "11 22 33 44 55");
        // A walk that posts a zoned value of every row: the zone stays.
        t.first();
        EXPECT_EQ(t.fieldByName("TSZ").asString(), "01/01/2025 10:00:00 Europe/Berlin");
    }
}

// "Cruzar Campo" with each value kind: into and out of the new types, and a
// value a kind cannot hold refused with the message the other types give.
TEST_P(NewTypes, copy_with_each_kind) {
    run({"INSERT INTO T (ID, I128, N38, D16, D34, TZ, TSZ, S) VALUES (1, 123456789, 12.3456, 0.5, "
         "12345678901234567890.123, '08:30:00.25 -03:00', '2025-06-30 12:00:00.1234 Europe/Berlin', 'x')"});
    struct Copy {
        const char* from;
        ValueKind fromKind;
        const char* to;
        ValueKind toKind;
        const char* stored;  // nullptr: refused, the message holding `refusal`
        const char* refusal = nullptr;
    };
    const Copy copies[] = {
        // In order: each copy sees what the ones before it stored.
        {"I128", ValueKind::Integer, "D16", ValueKind::Integer, "123456789"},
        {"D34", ValueKind::String, "S", ValueKind::String, "12345678901234567890.123"},
        {"S", ValueKind::String, "I128", ValueKind::String, "12345678901234567890"},
        {"N38", ValueKind::Real, "D34", ValueKind::Real, "12.3456"},
        {"D16", ValueKind::Float, "N38", ValueKind::Float, "123456789.0000"},
        {"TSZ", ValueKind::String, "S", ValueKind::String, "30/06/2025 12:00:00.1234 Europe/Berlin"},
        {"S", ValueKind::String, "TSZ", ValueKind::String, "2025-06-30 12:00:00.1234 Europe/Berlin"},
        {"TSZ", ValueKind::Data, "TSZ", ValueKind::Data, "2025-06-30 00:00:00.0000 Europe/Berlin"},
        {"TZ", ValueKind::String, "S", ValueKind::String, "08:30:00.25 -03:00"},
        {"D34", ValueKind::Integer, "I128", ValueKind::Integer, nullptr, "is not a valid integer value"},
        {"S", ValueKind::String, "D16", ValueKind::String, nullptr, "is not a valid floating point value"},
        {"D16", ValueKind::Boolean, "I128", ValueKind::Boolean, nullptr, "não pode ser usado como Boolean"},
    };
    for (const Copy& cp : copies) {
        SCOPED_TRACE(std::string(cp.from) + " -> " + cp.to);
        db::Table t(c);
        openTable(t);
        if (cp.stored) {
            EXPECT_EQ(ops::copyColumn(t, cp.from, cp.fromKind, cp.to, cp.toKind, none), 1);
            EXPECT_EQ(stored(QStringLiteral("SELECT %1 FROM T WHERE ID = 1").arg(cp.to)), cp.stored);
        } else {
            const QString before = stored(QStringLiteral("SELECT %1 FROM T WHERE ID = 1").arg(cp.to));
            try {
                ops::copyColumn(t, cp.from, cp.fromKind, cp.to, cp.toKind, none);
                ADD_FAILURE() << "not refused";
            } catch (const quarvo::Error& e) {
                EXPECT_TRUE(e.message().contains(cp.refusal)) << e.message().toStdString();
            }
            EXPECT_EQ(stored(QStringLiteral("SELECT %1 FROM T WHERE ID = 1").arg(cp.to)), before);
        }
    }
}

// The SQL tab: the context variables that return zoned values and
// expressions of the new types, a command on them, and script lines run
// several to a round trip and one at a time.
TEST_P(NewTypes, sql_tab_query_command_and_script) {
    db::Query q(c);
    q.setSql("SELECT CURRENT_TIMESTAMP, CURRENT_TIME, LOCALTIMESTAMP, CAST(1 AS INT128) * 7, "
             "CAST(1 AS DECFLOAT(16)) / 3, CAST(2 AS NUMERIC(18,2)) * CAST(2 AS NUMERIC(18,2)) FROM RDB$DATABASE");
    q.open();
    EXPECT_EQ(q.field(0).dataType(), db::ftDateTimeTZ);
    EXPECT_EQ(q.field(1).dataType(), db::ftTimeTZ);
    EXPECT_EQ(q.field(2).dataType(), db::ftDateTime);
    EXPECT_EQ(q.field(3).asString(), "7");
    EXPECT_EQ(q.field(4).asString(), "0.3333333333333333333333333333333333");
    EXPECT_EQ(q.field(5).asString(), "4");
    EXPECT_FALSE(q.field(0).asString().isEmpty());
    const int64_t day = int64_t(q.field(2).asDateTime().day);
    EXPECT_NEAR(double(q.field(0).asDateTime().day), double(day), 1.0);
    q.close();

    q.setSql("INSERT INTO T (ID, D34, TSZ) VALUES (1, 1.5, '2025-01-01 00:00 Europe/Lisbon')");
    q.execSql();
    q.setSql("UPDATE T SET D34 = D34 * 1E-6000, TSZ = TSZ + 1");
    q.execSql();
    c.commit();
    EXPECT_EQ(stored("SELECT D34 FROM T"), "1.5E-6000");
    EXPECT_EQ(stored("SELECT TSZ FROM T"), "2025-01-02 00:00:00.0000 Europe/Lisbon");

    // The script replay: literals of the new types, one beyond INT128
    // refused alone while the others run.
    struct Failed : ops::ScriptEvents {
        void failed(const QStringList& lines) override { list << lines; }
        QStringList list;
    };
    QTemporaryDir dir;
    const QString script = dir.filePath("script.sql");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("INSERT INTO T (ID, I128, D16, TZ) VALUES (10, -170141183460469231731687303715884105728, 9.999999999999999E384, '01:02:03.0004 +01:00');\r\n"
                "INSERT INTO T (ID, I128) VALUES (11, 170141183460469231731687303715884105728);\r\n"
                "UPDATE T SET N38 = I128 / 10000000000.0000, TSZ = '2025-03-30 02:30 Europe/Berlin' WHERE ID = 10;\r\n");
    }
    for (db::Batching mode : {db::Batching::Always, db::Batching::Never}) {
        SCOPED_TRACE(mode == db::Batching::Always ? "batched" : "one a round trip");
        db::ScriptLines::setBatching(mode);
        Failed events;
        db::Query runner(c);
        EXPECT_EQ(ops::runScript(runner, script, events, none), 3);
        ASSERT_EQ(events.list.size(), 1);
        EXPECT_TRUE(events.list[0].contains("(11,")) << events.list[0].toStdString();
        EXPECT_EQ(stored("SELECT I128 || ' ' || D16 || ' ' || TZ || ' ' || N38 || ' ' || TSZ FROM T WHERE ID = 10"),
                  "-170141183460469231731687303715884105728 9.999999999999999E+384 01:02:03.0004 +01:00 "
                  "-17014118346046923173168730371.5884 2025-03-30 03:30:00.0000 Europe/Berlin");
        run({"DELETE FROM T WHERE ID >= 10"});
    }
}

// The export: numbers that a spreadsheet number holds exactly as number
// cells, the others as text with every digit, zoned times as text with
// their zone.
TEST_P(NewTypes, export_keeps_every_digit) {
    run({"INSERT INTO T (ID, I128, N38, D16, D34, TZ, TSZ) VALUES (1, 123456789012345, 1.5, 1E300, 0.1, "
         "'08:00 -03:00', '2025-06-30 12:00:00 Europe/Berlin')",
         "INSERT INTO T (ID, I128, N38, D16, D34) VALUES (2, 1234567890123456, 1234567890123456789012.0001, "
         "1E-320, 1.000000000000000000000000000000001)"});
    db::Table t(c);
    openTable(t);
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xlsx");
    ASSERT_TRUE(xlsx::exportDataSet(t, path));
    // Each cell as n:<number>, s:<text> or -, by a reader of the file's own XML.
    static const char* reader = R"py(
import re, sys, zipfile, xml.etree.ElementTree as ET
ns = {'m': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}
z = zipfile.ZipFile(sys.argv[1])
shared = []
if 'xl/sharedStrings.xml' in z.namelist():
    for si in ET.fromstring(z.read('xl/sharedStrings.xml')).findall('m:si', ns):
        shared.append(''.join(t.text or '' for t in si.iter('{%s}t' % ns['m'])))
for row in ET.fromstring(z.read('xl/worksheets/sheet1.xml')).iter('{%s}row' % ns['m']):
    cells = []
    for c in row.findall('m:c', ns):
        t, v = c.get('t'), c.find('m:v', ns)
        if t == 's': cells.append('s:' + shared[int(v.text)])
        elif t in ('str', 'inlineStr'): cells.append('s:' + (v.text if v is not None else ''.join(x.text or '' for x in c.iter('{%s}t' % ns['m']))))
        elif v is not None: cells.append('n:' + repr(float(v.text)))
        else: cells.append('-')
    print('|'.join(cells))
)py";
    QProcess p;
    p.start("/usr/bin/python3", {"-c", reader, path});
    ASSERT_TRUE(p.waitForFinished(60'000));
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << p.readAllStandardError().toStdString();
    EXPECT_EQ(lines[1], "n:1.0|n:123456789012345.0|n:1.5|n:1e+300|n:0.1|s:08:00:00 -03:00|s:30/06/2025 12:00:00 Europe/Berlin");
    EXPECT_EQ(lines[2], "n:2.0|s:1234567890123456|s:1234567890123456789012.0001|s:1E-320|s:1.000000000000000000000000000000001");
}

// Errors the 3.0.11 client has no text for: the program's own text with the
// server's arguments, the code and the SQLSTATE; never an empty message.
TEST_P(NewTypes, errors_without_client_text_are_explained) {
    struct Case {
        const char* sql;
        QStringList says;
    };
    const Case cases[] = {
        {"SELECT CAST(1 AS DECFLOAT(16)) / 0 FROM RDB$DATABASE",
         {"Divisão por zero com valor DECFLOAT", "Código do erro: 335545139", "SQLSTATE"}},
        {"SELECT CAST('2025-01-01 10:00 Mars/Olympus' AS TIMESTAMP WITH TIME ZONE) FROM RDB$DATABASE",
         {"Região de fuso horário desconhecida: Mars/Olympus", "Código do erro: 335545214; argumentos: Mars/Olympus"}},
        {"SELECT CAST('10:00 +25:00' AS TIME WITH TIME ZONE) FROM RDB$DATABASE", {"Fuso horário inválido: +25:00"}},
        {"SELECT CAST('1E9999' AS DECFLOAT(16)) FROM RDB$DATABASE", {"Estouro com valor DECFLOAT"}},
        // A code without a text of the program's own still shows code and arguments.
        {"SELECT BASE64_DECODE('abc') FROM RDB$DATABASE",
         {"Erro 335545216 do servidor Firebird", "Código do erro: 335545216; argumentos: 3"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        db::Query q(c);
        q.setSql(k.sql);
        try {
            q.open();
            ADD_FAILURE() << "no error";
        } catch (const db::DbError& e) {
            EXPECT_FALSE(e.message().contains("unknown ISC error")) << e.message().toStdString();
            for (const QString& part : k.says) EXPECT_TRUE(e.message().contains(part)) << e.message().toStdString();
        }
    }
}

// A database file that Firebird 5 (or 4) made, opened through the embedded
// engine: the message says what it is and how to open it, and nothing is
// tried on it.
TEST_P(NewTypes, a_newer_file_opened_embedded_is_explained) {
    const QString file = database.mid(database.indexOf(':') + 1);
    QTemporaryDir dir;
    const QString copy = dir.filePath("made-by-fb5.fdb");
    // The server may hold the file: its header is what the engine reads first.
    ASSERT_TRUE(QFile::copy(file, copy));
    db::Connection embedded;
    embedded.setDatabase(copy);
    try {
        embedded.open();
        ADD_FAILURE() << "opened";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().startsWith(QString("O arquivo %1 foi criado por uma versão mais nova do Firebird (%2")
                                               .arg(copy, engine().chopped(1))))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("servidor:caminho")) << e.message().toStdString();
    }
    EXPECT_FALSE(embedded.connected());
}

// In the window: the status line names the engine beside the connection,
// the grid shows the new types in full with their zones, and an error the
// client has no text for reaches the box with the program's own text.
TEST_P(NewTypes, window_shows_engine_values_and_errors) {
    run({"INSERT INTO T (ID, I128, D34, TSZ) VALUES (1, -170141183460469231731687303715884105728, 1.20, "
         "'2025-06-30 12:00:00.1234 Europe/Berlin')"});
    const auto served = TestDatabase::onServer(database, testServerPassword(target()));
    TestWindow win(*served);
    AppWindows& w = win.w;
    TfrmQuarvo& m = win.m();
    ASSERT_TRUE(win.connect());
    EXPECT_TRUE(m.lblStatusConexao->text().startsWith(QString("Servidor: %1 (%2").arg(database, engine())))
        << m.lblStatusConexao->text().toStdString();
    ASSERT_TRUE(win.browse("T"));
    const quarvo::GridModel& grid = m.dtstable;
    QStringList cells;
    for (const char* column : {"I128", "D34", "TSZ"})
        cells << grid.index(0, m.Table.fieldByName(column).index()).data().toString();
    EXPECT_EQ(cells, QStringList({"-170141183460469231731687303715884105728", "1.20",
                                  "30/06/2025 12:00:00.1234 Europe/Berlin"}));
    EXPECT_TRUE(scriptedDialogs().take().isEmpty());

    m.memoscript->setPlainText("SELECT CAST(1 AS DECFLOAT(34)) / 0 FROM RDB$DATABASE");
    scriptedDialogs().press(quarvo::app::MsgButton::Ok);
    w.click(m.Button1);
    const auto boxes = scriptedDialogs().take();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].text.contains("Divisão por zero com valor DECFLOAT")) << boxes[0].text.toStdString();
}

// Editing in the grid: typed cells of each new type posted with the row
// (UPDATE ... RETURNING, read back into the grid) and a new row (INSERT ...
// RETURNING) store exactly what was typed; a wide NUMERIC refuses more
// decimals than its column keeps, as the narrower ones do.
TEST_P(NewTypes, grid_edits_and_new_rows_store_exactly) {
    run({"INSERT INTO T (ID, I128, N38, D34, TZ, TSZ) VALUES (1, 1, 1, 1, '10:00 -03:00', "
         "'2025-01-01 10:00 Europe/Berlin')"});
    const auto served = TestDatabase::onServer(database, testServerPassword(target()));
    TestWindow win(*served);
    TfrmQuarvo& m = win.m();
    ASSERT_TRUE(win.connect());
    ASSERT_TRUE(win.browse("T"));
    quarvo::GridModel& grid = m.dtstable;
    auto cell = [&](const char* column) { return grid.index(0, m.Table.fieldByName(column).index()); };
    const QStringList typed{"-170141183460469231731687303715884105728", "12345678901234567890123456789012.3456",
                            "1.000000000000000000000000000000001E-6000", "23:00:00.5 Asia/Tokyo",
                            "01/02/2025 03:04:05.0006"};
    const char* columns[] = {"I128", "N38", "D34", "TZ", "TSZ"};
    for (int i = 0; i < typed.size(); ++i) grid.writeCell(cell(columns[i]), typed[i]);
    try {
        grid.writeCell(cell("N38"), "1.23456");
        ADD_FAILURE() << "five decimals taken into NUMERIC(38,4)";
    } catch (const quarvo::Error& e) {
        EXPECT_TRUE(e.message().contains("mais casas decimais")) << e.message().toStdString();
    }
    m.Table.post();
    m.dtbSuporte.commit();
    EXPECT_EQ(stored("SELECT I128 || '|' || N38 || '|' || D34 || '|' || TZ || '|' || TSZ FROM T WHERE ID = 1"),
              "-170141183460469231731687303715884105728|12345678901234567890123456789012.3456|"
              "1.000000000000000000000000000000001E-6000|23:00:00.5000 Asia/Tokyo|2025-02-01 03:04:05.0006 Europe/Berlin");
    QApplication::processEvents();
    EXPECT_EQ(cell("TSZ").data().toString(), "01/02/2025 03:04:05.0006 Europe/Berlin");
    EXPECT_EQ(cell("D34").data().toString(), "1.000000000000000000000000000000001E-6000");

    m.Table.append();
    m.Table.fieldByName("ID").setAsInteger(2);
    m.Table.fieldByName("I128").setAsString("170141183460469231731687303715884105727");
    m.Table.fieldByName("D16").setAsString("-9.999999999999999E-383");
    m.Table.fieldByName("TSZ").setAsString("29/02/2024 23:59:59.9999 -14:00");
    m.Table.post();
    m.dtbSuporte.commit();
    EXPECT_EQ(stored("SELECT I128 || '|' || D16 || '|' || TSZ FROM T WHERE ID = 2"),
              "170141183460469231731687303715884105727|-9.999999999999999E-383|2024-02-29 23:59:59.9999 -14:00");
}

INSTANTIATE_TEST_SUITE_P(Servers, NewTypes, ::testing::ValuesIn(serverTargetsWith(ServerFeature::NewTypes)),
                         serverTargetParamName);

// The same version facts on Firebird 3, where nothing is bound.
TEST(NewTypesFb3, firebird3_attachments_know_their_version_and_keep_their_types) {
    TestDatabase db;
    db.exec("CREATE TABLE T (ID INTEGER, V VARCHAR(47) CHARACTER SET OCTETS, TS TIMESTAMP);\n"
            "INSERT INTO T VALUES (1, 'abc', '2025-01-02 03:04:05');\n");
    db::Connection c;
    c.setDatabase(db.path());
    c.open();
    EXPECT_TRUE(c.serverDescription().startsWith("Firebird 3.")) << c.serverDescription().toStdString();
    db::Query q(c);
    q.setSql("SELECT V, TS, CURRENT_TIMESTAMP FROM T");
    q.open();
    EXPECT_EQ(q.field(0).dataType(), db::ftString) << "the shape means nothing below Firebird 4";
    EXPECT_EQ(q.field(0).asString(), "abc");
    EXPECT_EQ(q.field(1).dataType(), db::ftDateTime);
    EXPECT_EQ(q.field(2).dataType(), db::ftDateTime);
}

}  // namespace
