// The walks that write ("Processar" renumbering, "Str Zeros") through a server,
// their rows several to a round trip against one row per round trip: each
// case runs both ways on the same rows, in the window, and must leave the same
// boxes, database, grid and current row. Small round trips make a walk over
// T's five rows take several, so that a fault lands inside one, on its first
// row or on its last. And every walk that writes rows, refused by the program
// or by the server, keeps the same rows, embedded and through each server.

#include "support/windowfixture.h"
#include "support/faults.h"

#include "db/postbatch.h"
#include "db/table.h"
#include "history/history.h"
#include "ops/walks.h"

#include <QRegularExpression>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using namespace quarvo;
using namespace quarvo::test;

namespace {

// What a walk left, as the operator and another attachment see it.
struct Outcome {
    QStringList boxes;
    QStringList stored;  // T as committed
    QStringList seen;    // T as the window's transaction reads it
    QStringList grid;
    int64_t row = -1;
    bool editing = false;
    QString value;  // the walked column in the current row, as the table holds it
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "\n  boxes: " << o.boxes.join(" / ").toStdString() << "\n  stored: " << o.stored.join(" ").toStdString()
        << "\n  seen: " << o.seen.join(" ").toStdString() << "\n  grid: " << o.grid.join(" ").toStdString()
        << "\n  row " << o.row << (o.editing ? " editing " : " browsing ") << o.value.toStdString();
}

enum class Fault { None, RefusedRow, VanishedRow, LockedRow, RefusedCommit, Cancel };

struct Case {
    const char* name;
    const char* path;  // "renumber" or "Str Zeros"
    Fault fault;
    int faultRow;     // the row's ID (Cancel: the count at which "Cancelar" is pressed)
    int rowsPerTrip;  // 0: the built-in number
    QList<int> posted;  // the IDs whose change the walk keeps in the transaction
    int together;       // rows the server takes several to a round trip (the others go alone)
};

const Case cases[] = {
    {"renumber_in_several_trips", "renumber", Fault::None, 0, 2, {1, 2, 3, 4, 5}, 4},
    {"renumber_in_one_trip", "renumber", Fault::None, 0, 0, {1, 2, 3, 4, 5}, 5},
    {"zeros_in_several_trips", "Str Zeros", Fault::None, 0, 3, {1, 2, 3, 4, 5}, 5},
    {"refused_inside_a_trip", "renumber", Fault::RefusedRow, 3, 0, {1, 2}, 0},
    {"refused_first_of_a_trip", "renumber", Fault::RefusedRow, 3, 2, {1, 2}, 2},
    {"refused_last_of_a_trip", "renumber", Fault::RefusedRow, 3, 3, {1, 2}, 0},
    {"zeros_refused_second_of_a_trip", "Str Zeros", Fault::RefusedRow, 4, 2, {1, 2, 3}, 2},
    {"refused_first_row", "Str Zeros", Fault::RefusedRow, 1, 0, {}, 0},
    {"vanished_inside_a_trip", "renumber", Fault::VanishedRow, 3, 0, {1, 2}, 2},
    {"vanished_first_of_a_trip", "Str Zeros", Fault::VanishedRow, 3, 2, {1, 2}, 2},
    {"locked_row", "renumber", Fault::LockedRow, 3, 0, {1, 2}, 0},
    {"refused_commit", "renumber", Fault::RefusedCommit, 0, 2, {}, 4},
    {"cancelled_after_a_trip", "renumber", Fault::Cancel, 3, 2, {}, 2},
};

class WalkBatch : public OnEachServerWith<Case> {
protected:
    void SetUp() override {
        REQUIRE_TEST_SERVER_OF(target());
        db = TestDatabase::onServer(serverDatabase(target()), testServerPassword(target()));
        db->exec(faultSchema());
        f = std::make_unique<FaultWindow>(*db);
        f->m().dtbSuporte.setLockTimeout(1);
        ASSERT_TRUE(f->connect()) << f->boxes().join('\n').toStdString();
        f->answerEverything();
    }
    void TearDown() override {
        f.reset();
        db::PostBatch::setBatching(db::Batching::Auto);
        db::PostBatch::setRowsPerTrip(0);
    }

    // Runs the case's walk one way and puts everything back afterwards.
    Outcome walk(db::Batching mode, int64_t* together) {
        const Case& c = param();
        const WritePath& path = writePath(c.path);
        db::PostBatch::setBatching(mode);
        db::PostBatch::setRowsPerTrip(c.rowsPerTrip);
        f->browse("T");
        f->boxes();
        std::unique_ptr<LockHolder> lock;
        switch (c.fault) {
        case Fault::None: break;
        case Fault::RefusedRow: armRowRefusal(*db, c.faultRow); break;
        case Fault::VanishedRow: db->exec({QStringLiteral("DELETE FROM T WHERE ID = %1").arg(c.faultRow)}); break;
        case Fault::LockedRow:
            lock = std::make_unique<LockHolder>(*db, QStringLiteral("UPDATE T SET N = N WHERE ID = %1").arg(c.faultRow));
            break;
        case Fault::RefusedCommit: armCommitRefusal(*db); break;
        case Fault::Cancel: scriptedDialogs().cancelWorkAt(c.faultRow); break;
        }
        const int64_t before = db::PostBatch::rowsSentSeveralToATrip();
        path.run(*f);
        *together = db::PostBatch::rowsSentSeveralToATrip() - before;
        lock.reset();
        db::Table& t = f->m().Table;
        Outcome o;
        // A lock conflict names the other transaction, a number of its own each time.
        static const QRegularExpression number(QStringLiteral("number is \\d+"));
        for (QString box : f->boxes()) o.boxes << box.replace(number, QStringLiteral("number is #"));
        o.stored = tableT(*db);
        o.seen = f->seenRows();
        o.grid = f->gridRows();
        o.row = t.recNo();
        o.editing = t.state() == db::DataSetState::Edit;
        o.value = t.fieldByName(QString::fromLatin1(c.path) == "renumber" ? "N" : "Z").asString();

        t.cancel();
        f->m().dtbSuporte.rollback();
        db->exec({"DELETE FROM FALHA", "DELETE FROM T", "INSERT INTO T SELECT 1, 1, 'v1', '1', 'texto 1' FROM RDB$DATABASE"});
        db->exec({"EXECUTE BLOCK AS DECLARE I INTEGER = 2; BEGIN WHILE (I <= 5) DO BEGIN "
                  "INSERT INTO T VALUES (:I, :I, 'v' || :I, :I, 'texto ' || :I); I = I + 1; END END"});
        return o;
    }

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<FaultWindow> f;
};

QStringList withoutBlobs(const QStringList& rows) {
    QStringList out;
    for (const QString& r : rows) out << r.section(u'|', 0, 3);
    return out;
}

TEST_P(WalkBatch, SameAsOneRowPerRoundTrip) {
    const Case& c = param();
    int64_t together = 0;
    const Outcome alone = walk(db::Batching::Never, &together);
    EXPECT_EQ(together, 0);
    const Outcome batched = walk(db::Batching::Auto, &together);
    EXPECT_EQ(batched, alone);
    EXPECT_EQ(together, c.together);

    // And what that is, the same for both.
    const WritePath& path = writePath(c.path);
    QStringList before = initialT();
    if (c.fault == Fault::VanishedRow) before.removeAt(c.faultRow - 1);
    EXPECT_EQ(batched.stored, c.fault == Fault::None ? expectedT(path, c.posted) : before);
    EXPECT_EQ(batched.seen, withoutBlobs(expectedT(path, c.posted, before)));
    if (c.fault == Fault::RefusedRow || c.fault == Fault::VanishedRow || c.fault == Fault::LockedRow) {
        ASSERT_EQ(batched.boxes.size(), 1) << batched.boxes.join('\n').toStdString();
        const QString want = c.fault == Fault::RefusedRow    ? QStringLiteral("linha %1 recusada").arg(c.faultRow)
                             : c.fault == Fault::VanishedRow ? db::msg::rowVanished
                                                             : QStringLiteral("concurrent update");
        EXPECT_TRUE(batched.boxes[0].contains(want)) << batched.boxes[0].toStdString();
        // Stopped at that row, which still holds the value it was refused.
        EXPECT_EQ(batched.row, c.faultRow - 1);
        EXPECT_TRUE(batched.editing);
        const int column = QString::fromLatin1(c.path) == "renumber" ? 1 : 3;
        const QString refused = expectedT(path, {c.faultRow})[c.faultRow - 1].section(u'|', column, column);
        EXPECT_EQ(batched.value, refused);
        // The grid shows the rows before it changed and the rows after it as they were.
        EXPECT_EQ(batched.grid.mid(c.faultRow), withoutBlobs(initialT()).mid(c.faultRow));
        EXPECT_EQ(batched.grid.mid(0, c.faultRow - 1), batched.seen.mid(0, c.faultRow - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, WalkBatch, onEachServer(::testing::ValuesIn(cases)),
                         onEachServerName<Case>([](const Case& c) { return c.name; }));

// Rows located by their key or by RDB$DB_KEY, more of them than one block
// takes: asked for 256 rows a round trip, the server refuses a block that
// large (two contexts a row, 256 at most), and the walk goes on with 128.
// Every row is stored as the one-row UPDATE stores it, text included.
using WalkBatchLimits = OnEachServer;

TEST_P(WalkBatchLimits, LargeBlocksRefusedGoOnWithFewerRows) {
    REQUIRE_TEST_SERVER_OF(target());
    constexpr int rows = 300;
    struct Table {
        const char* name;
        const char* ddl;
    };
    const Table tables[] = {
        {"COM_CHAVE", "CREATE TABLE COM_CHAVE (ID INTEGER NOT NULL PRIMARY KEY, N BIGINT, S VARCHAR(12))"},
        {"SEM_CHAVE", "CREATE TABLE SEM_CHAVE (ID INTEGER, N BIGINT, S VARCHAR(12))"},
        {"\"com \"\"aspas\"\";\"", "CREATE TABLE \"com \"\"aspas\"\";\" (ID INTEGER NOT NULL PRIMARY KEY, N BIGINT, S VARCHAR(12))"},
    };
    const auto db = TestDatabase::onServer(serverDatabase(target()), testServerPassword(target()));
    for (const Table& table : tables) {
        SCOPED_TRACE(table.name);
        db->exec({table.ddl, QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %1) DO BEGIN "
                                            "INSERT INTO %2 VALUES (:I, 0, :I); I = I + 1; END END")
                                 .arg(rows)
                                 .arg(table.name)});
        QString stored[2];
        for (db::Batching mode : {db::Batching::Never, db::Batching::Always}) {
            db::PostBatch::setBatching(mode);
            db::PostBatch::setRowsPerTrip(256);
            const int64_t before = db::PostBatch::rowsSentSeveralToATrip();
            {
                auto c = db->connect();
                db::Table t(*c);
                t.setTableName(table.name);
                t.setIndexFieldNames("ID");
                t.open();
                ops::Progress silent;
                ops::renumber(t, "N", "7", silent);
                ops::padWithZeros(t, "S", "9", silent);
                EXPECT_EQ(t.fieldByName("S").asString(), "000000300");
                c->commit();
            }
            EXPECT_EQ(db::PostBatch::rowsSentSeveralToATrip() - before, mode == db::Batching::Always ? 2 * rows : 0);
            stored[mode == db::Batching::Always] =
                db->scalar(QStringLiteral("SELECT LIST(ID || ':' || N || ':' || S || ':' || OCTET_LENGTH(S), ',') "
                                          "FROM (SELECT * FROM %1 ORDER BY ID)")
                               .arg(table.name));
            db->exec({QStringLiteral("UPDATE %1 SET N = 0, S = ID").arg(table.name)});
        }
        EXPECT_EQ(stored[1], stored[0]);
        EXPECT_TRUE(stored[1].startsWith("1:7:000000001:9,2:8:000000002:9,")) << stored[1].left(80).toStdString();
        EXPECT_TRUE(stored[1].endsWith(",300:306:000000300:9")) << stored[1].right(80).toStdString();
    }
    db::PostBatch::setBatching(db::Batching::Auto);
    db::PostBatch::setRowsPerTrip(0);
}

// A row that writes a BLOB holds BLOB ids of the transaction, stored before
// the post: it is posted alone, as always, with the same result.
TEST_P(WalkBatchLimits, RowsWritingBlobsGoAlone) {
    REQUIRE_TEST_SERVER_OF(target());
    const auto db = TestDatabase::onServer(serverDatabase(target()), testServerPassword(target()));
    db->exec({"CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, X BLOB SUB_TYPE 1)",
              "INSERT INTO B SELECT 1, '7' FROM RDB$DATABASE", "INSERT INTO B SELECT 2, '' FROM RDB$DATABASE",
              "INSERT INTO B SELECT 3, '123456' FROM RDB$DATABASE"});
    for (db::Batching mode : {db::Batching::Never, db::Batching::Always}) {
        db::PostBatch::setBatching(mode);
        const int64_t before = db::PostBatch::rowsSentSeveralToATrip();
        {
            auto c = db->connect();
            db::Table t(*c);
            t.setTableName("B");
            t.setIndexFieldNames("ID");
            t.open();
            ops::Progress silent;
            ops::padWithZeros(t, "X", "4", silent);
            c->commit();
        }
        EXPECT_EQ(db::PostBatch::rowsSentSeveralToATrip(), before);
        EXPECT_EQ(db->rows("SELECT ID, X FROM B ORDER BY ID"), (QStringList{"1|0007", "2|0000", "3|123456"}));
        db->exec({"UPDATE B SET X = CASE ID WHEN 1 THEN '7' WHEN 2 THEN '' ELSE '123456' END"});
    }
    db::PostBatch::setBatching(db::Batching::Auto);
}

INSTANTIATE_TEST_SUITE_P(Servers, WalkBatchLimits, serverTargets(), serverTargetParamName);

// Every walk that writes rows, refused at the third of the rows the filter
// shows (IDs 1, 3, 4 and 5), by the program (a value it will not write) or by
// the server (a trigger): the two rows before it stay posted and the commit
// keeps them, embedded and through each server, where the rows go several to
// a round trip.
enum class Where { Embedded, Firebird3, Firebird5 };

struct RefusedWalk {
    const char* name;
    QStringList prepare;                    // besides the fixture's rows
    std::function<void(FaultWindow&)> run;  // the walk, as the operator starts it
    int column;                             // of "ID|N|Z"
    QString first, second;                  // IDs 1 and 3 once written
    const char* refusal;                    // in the box
    bool editing;                           // ID 4 is left in edit (refused after edit())
    QString operation;                      // its entry in the history
};

void PrintTo(const RefusedWalk& c, std::ostream* os) { *os << c.name; }

void renumberFrom(FaultWindow& f, const QString& first) {
    f.m().chkRepress->setChecked(true);
    f.m().edtCampo->setText("N");
    f.m().edtValor->setText(first);
    f.w.click(f.m().btnProcessar);
    f.m().chkRepress->setChecked(false);
}

void zeros(FaultWindow& f) {
    f.m().edtCampo->setText("Z");
    f.m().edtZeros->setText("4");
    f.w.click(f.m().Button5);
}

void copyZToN(FaultWindow& f) {
    f.m().rbdString->setChecked(true);
    f.m().rbpInteger->setChecked(true);
    f.m().edtdoCampo->setText("Z");
    f.m().pCampo->setText("N");
    f.w.click(f.m().SpeedButton4);
}

void pasteIntoN(FaultWindow& f, const QString& text) {
    f.clickCell(0, 1);  // ID 1, N
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(f.m().DBDados, Qt::Key_V, Qt::ControlModifier);
    settle();
}

const QString refuseRow4 = "INSERT INTO FALHA VALUES ('LINHA', 4)";
const QString zeds = "UPDATE T SET Z = '7' || ID";

const RefusedWalk refusedWalks[] = {
    {"renumber_by_program", {}, [](FaultWindow& f) { renumberFrom(f, "2147483646"); }, 1, "2147483646",
     "2147483647", "Valor fora do intervalo do campo 'N'", true, "Grava Campo"},
    {"renumber_by_server", {refuseRow4}, [](FaultWindow& f) { renumberFrom(f, "100"); }, 1, "100", "101",
     "linha 4 recusada", true, "Grava Campo"},
    {"zeros_by_program", {"UPDATE T SET Z = '-5' WHERE ID = 4"}, zeros, 2, "0001", "0003", "is not a valid integer",
     false, "Str Zeros"},
    {"zeros_by_server", {refuseRow4}, zeros, 2, "0001", "0003", "linha 4 recusada", true, "Str Zeros"},
    {"copy_by_program", {zeds, "UPDATE T SET Z = 'x' WHERE ID = 4"}, copyZToN, 1, "71", "73",
     "'x' is not a valid integer", true, "Cruzar Campo"},
    {"copy_by_server", {zeds, refuseRow4}, copyZToN, 1, "71", "73", "linha 4 recusada", true, "Cruzar Campo"},
    {"paste_by_program", {}, [](FaultWindow& f) { pasteIntoN(f, "201\n203\nabc\n"); }, 1, "201", "203", "abc",
     true, "Colar"},
    {"paste_by_server", {refuseRow4}, [](FaultWindow& f) { pasteIntoN(f, "201\n203\n204\n"); }, 1, "201", "203",
     "linha 4 recusada", true, "Colar"},
};

class RefusedWalks : public ::testing::TestWithParam<std::tuple<Where, RefusedWalk>> {};

TEST_P(RefusedWalks, KeepTheRowsBeforeTheRefusedOneThroughTheCommit) {
    const auto& [where, c] = GetParam();
    std::unique_ptr<TestDatabase> db;
    if (where == Where::Embedded) {
        db = TestDatabase::embedded();
    } else {
        const ServerTarget target = where == Where::Firebird3 ? ServerTarget::Firebird3 : ServerTarget::Firebird5;
        REQUIRE_TEST_SERVER_OF(target);
        db = TestDatabase::onServer(serverDatabase(target), testServerPassword(target));
    }
    db->exec(faultSchema() + c.prepare);
    FaultWindow f(*db);
    f.m().dtbSuporte.setLockTimeout(1);
    ASSERT_TRUE(f.connect()) << f.boxes().join('\n').toStdString();
    f.answerEverything();
    f.browse("T");
    f.filter("ID <> 2");
    f.boxes();
    const QString rowsOfT = "SELECT ID, N, Z FROM T ORDER BY ID";
    QStringList want = db->rows(rowsOfT);
    auto written = [&](int index, const QString& value) {
        QStringList parts = want[index].split(u'|');
        parts[c.column] = value;
        want[index] = parts.join(u'|');
    };
    written(0, c.first);
    written(2, c.second);

    c.run(f);
    const QStringList shown = f.boxes();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.last().contains(QString::fromUtf8(c.refusal))) << shown.join('\n').toStdString();
    EXPECT_EQ(f.TestWindow::seenRows(rowsOfT), want) << "the rows before the refused one are posted";
    db::Table& t = f.m().Table;
    EXPECT_EQ(t.fieldByName("ID").asString(), "4") << "the refused row is current";
    EXPECT_EQ(t.state() == db::DataSetState::Edit, c.editing);

    f.w.click(f.m().SpeedButton9);
    EXPECT_EQ(f.boxes(), QStringList{plain("Commit Executado")});
    EXPECT_EQ(db->rows(rowsOfT), want) << "and committed";
    // The history holds the two rows, as committed.
    history::Store* store = f.m().historyKeeper.openedStore();
    ASSERT_NE(store, nullptr);
    const std::vector<history::Entry> entries = store->entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().operation, c.operation);
    EXPECT_EQ(entries.front().rows, 2);
    EXPECT_EQ(entries.front().state, history::State::Applied);
}

INSTANTIATE_TEST_SUITE_P(Walks, RefusedWalks,
                         ::testing::Combine(::testing::Values(Where::Embedded, Where::Firebird3, Where::Firebird5),
                                            ::testing::ValuesIn(refusedWalks)),
                         [](const ::testing::TestParamInfo<std::tuple<Where, RefusedWalk>>& info) {
                             const Where where = std::get<0>(info.param);
                             return std::string(where == Where::Embedded    ? "Embedded"
                                                : where == Where::Firebird3 ? "Firebird3"
                                                                            : "Firebird5") +
                                    "_" + std::get<1>(info.param).name;
                         });

}  // namespace
