// The history of changes below the window: what the journaled statements
// record, how the entries follow the transaction, undo with rows changed
// since, and the faults (refused rows and commits, a stop, no room, a
// program that ended between its commit and the record, a lock, a second
// program), on embedded databases and on both loopback servers.

#include "db/connection.h"
#include "db/error.h"
#include "db/query.h"
#include "history/history.h"
#include "ops/history/entrytext.h"
#include "ops/history/keeper.h"
#include "ops/history/setrecording.h"
#include "ops/history/settle.h"
#include "ops/history/undo.h"
#include "support/windowfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace quarvo;
using history::State;
using test::ServerTarget;
using test::TestDatabase;

namespace {

// Stops when asked to after `stopAfter` rows.
struct TestProgress : ops::Progress {
    int64_t stopAfter = -1;
    bool stopRequested(int64_t done) override { return stopAfter >= 0 && done >= stopAfter; }
};

const QStringList schema = {
    "CREATE TABLE CLI (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), SALDO NUMERIC(15,2), "
    "F DOUBLE PRECISION, FOTO BLOB SUB_TYPE 0, OBS BLOB SUB_TYPE 1, "
    "CONSTRAINT SALDO_OK CHECK (SALDO < 1000))",
    "CREATE TABLE PED (ID INTEGER NOT NULL PRIMARY KEY, CLI INTEGER REFERENCES CLI (ID) ON DELETE CASCADE, V INTEGER)",
    "CREATE TABLE ITEM (ID INTEGER NOT NULL PRIMARY KEY, PED INTEGER REFERENCES PED (ID) ON DELETE CASCADE)",
    "CREATE TABLE NOTA (ID INTEGER NOT NULL PRIMARY KEY, CLI INTEGER REFERENCES CLI (ID) ON DELETE SET NULL)",
    "CREATE TABLE SEMCHAVE (A INTEGER, B VARCHAR(10))",
    "INSERT INTO CLI VALUES (1, 'Ana d''Ávila', 10.50, 0.1, x'00FF10', 'linha 1' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'linha 2')",
    "INSERT INTO CLI (ID, NOME, SALDO, F) VALUES (2, 'Bruno', 20, 1e300)",
    "INSERT INTO CLI (ID, NOME, SALDO, F) VALUES (3, 'Cé; --', NULL, -0.5)",
    "INSERT INTO CLI (ID, NOME, SALDO) VALUES (4, 'Dora', 40)",
    "INSERT INTO PED VALUES (10, 1, 1)",
    "INSERT INTO PED VALUES (11, 2, 2)",
    "INSERT INTO ITEM VALUES (100, 10)",
    "INSERT INTO NOTA VALUES (50, 1)",
    "INSERT INTO NOTA VALUES (51, 3)",
    "INSERT INTO SEMCHAVE VALUES (1, 'um')",
    "INSERT INTO SEMCHAVE VALUES (2, 'dois')",
};

const QString everything = QStringLiteral(
    "SELECT c.ID, c.NOME, c.SALDO, c.F, CAST(c.FOTO AS VARCHAR(100) CHARACTER SET OCTETS), CAST(c.OBS AS VARCHAR(200)) "
    "FROM CLI c ORDER BY c.ID");
const QString children = QStringLiteral(
    "SELECT 'P' || ID || ':' || COALESCE(CLI, -1) FROM PED UNION ALL SELECT 'I' || ID || ':' || PED FROM ITEM "
    "UNION ALL SELECT 'N' || ID || ':' || COALESCE(CLI, -1) FROM NOTA");

class HistoryCore : public ::testing::Test {
protected:
    // `extra` runs before the test's connection attaches (a database
    // trigger is taken by the attachments made after it).
    void open(std::unique_ptr<TestDatabase> database, const QStringList& extra = {}) {
        db = std::move(database);
        db->exec(schema);
        if (!extra.isEmpty()) db->exec(extra);
        conn = db->connect();
        store = std::make_unique<history::Store>(conn->database(), settings);
        conn->addTransactionListener(&listener);
        listener.store = store.get();
    }
    void TearDown() override {
        if (conn) conn->removeTransactionListener(&listener);
    }
    ops::HistoryScope scope() { return {store.get(), false}; }
    int64_t update(const QString& assignment, const std::optional<QString>& filter, const QString& column = "SALDO") {
        ops::HistoryScope j = scope();
        return ops::recordedUpdate(*conn, j, "Grava Campo", "CLI", column, assignment, filter, progress);
    }
    int64_t remove(const QString& table, const std::optional<QString>& filter) {
        ops::HistoryScope j = scope();
        return ops::recordedDelete(*conn, j, "Eliminar Registros Filtrados", table, filter, progress);
    }
    history::Entry newest() { return store->entries().at(0); }
    ops::UndoOutcome undoNewest() { return ops::undoEntry(*conn, *store, newest().id, progress); }
    void keylessRowsAreRecordedAndUndone();

    struct Listener : db::TransactionListener {
        history::Store* store = nullptr;
        void transactionEnded(bool committed) override { store->transactionEnded(committed); }
    } listener;
    history::Settings settings;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<db::Connection> conn;
    std::unique_ptr<history::Store> store;
    TestProgress progress;
};

TEST_F(HistoryCore, SetValueIsRecordedAppliedOnCommitAndUndoneThenRedone) {
    open(TestDatabase::embedded());
    const QStringList before = db->rows(everything);
    EXPECT_EQ(update("SALDO= '7.25'", QString("NOME STARTING WITH 'Bru' OR ID = 3")), 2);
    history::Entry e = newest();
    EXPECT_EQ(e.state, State::Pending);
    EXPECT_EQ(e.rows, 2);
    EXPECT_EQ(e.filter, "NOME STARTING WITH 'Bru' OR ID = 3");
    // The rows are the database's data: the folder is its owner's only.
    EXPECT_EQ(QFileInfo(store->folder()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    conn->commit();
    e = newest();
    ASSERT_EQ(e.state, State::Applied);
    // What the window shows of its rows: key, old, new.
    QStringList shown;
    store->readRows(e, [&](size_t s, const db::RawRow& row) {
        shown << ops::rowTexts(e.sections[s], row).join('|');
        return true;
    });
    EXPECT_EQ(shown, (QStringList{"2|20|7.25", "3|(NULL)|7.25"}));
    EXPECT_EQ(ops::rowHeadings(e.sections[0]), (QStringList{"ID", "SALDO (antes)", "SALDO (depois)"}));

    const ops::UndoOutcome out = undoNewest();
    EXPECT_EQ(out.restored, 2);
    EXPECT_TRUE(out.conflicts.empty());
    ops::keepUndo(*conn, out);
    conn->commit();
    EXPECT_EQ(db->rows(everything), before);
    EXPECT_EQ(store->entry(e.id)->state, State::Undone);
    EXPECT_EQ(store->entry(out.entry)->state, State::Applied);
    EXPECT_EQ(store->entry(out.entry)->undoes, e.id);

    // The undo is an operation too: undoing it puts the change back.
    ops::keepUndo(*conn, ops::undoEntry(*conn, *store, out.entry, progress));
    conn->commit();
    EXPECT_EQ(db->scalar("SELECT LIST(COALESCE(SALDO, -1), ' ') FROM (SELECT SALDO FROM CLI ORDER BY ID)"),
              "10.50 7.25 7.25 40.00");
}

TEST_F(HistoryCore, RowsChangedSinceAreListedAndKeptAndTheUndoCanBeDropped) {
    open(TestDatabase::embedded());
    update("SALDO= SALDO*2", std::nullopt);
    conn->commit();
    db->exec({"UPDATE CLI SET SALDO = 1 WHERE ID = 2", "DELETE FROM CLI WHERE ID = 4"});
    const QStringList changed = db->rows(everything);

    ops::UndoOutcome out = undoNewest();
    EXPECT_EQ(out.restored, 2);  // rows 1 and 3 (null stays null)
    ASSERT_EQ(out.conflicts.size(), 2u);
    EXPECT_EQ(out.conflicts[0].key, "ID=2");
    EXPECT_EQ(out.conflicts[1].key, "ID=4");
    EXPECT_EQ(test::rowsOf(*conn, "SELECT SALDO FROM CLI WHERE ID = 2"), QStringList{"1"});
    ops::dropUndo(*conn, *store, out);
    conn->commit();
    EXPECT_EQ(db->rows(everything), changed);
    EXPECT_EQ(store->entry(out.entry)->state, State::NotApplied);
    EXPECT_EQ(store->entries().back().state, State::Applied);  // the operation can still be undone
}

TEST_F(HistoryCore, DeletedRowsComeBackWithBlobsAndChildrenAndTakenKeysAreConflicts) {
    open(TestDatabase::embedded());
    const QStringList before = db->rows(everything);
    const QStringList kids = db->rows(children);
    EXPECT_EQ(remove("CLI", QString("ID IN (1, 2, 3)")), 3 + 2 + 1 + 2);  // 3 rows, 2 orders, 1 item, 2 notes
    conn->commit();
    EXPECT_EQ(db->rows(children), (QStringList{"N50:-1", "N51:-1"}));
    const history::Entry e = newest();
    EXPECT_EQ(e.state, State::Applied);
    // Deepest first (items before their orders), the rows themselves last.
    QStringList tables;
    for (const auto& s : e.sections) tables << s.table;
    EXPECT_EQ(tables.size(), 4);
    EXPECT_LT(tables.indexOf("ITEM"), tables.indexOf("PED"));
    EXPECT_EQ(tables.last(), "CLI");

    // Another program took key 3 meanwhile.
    db->exec({"INSERT INTO CLI (ID, NOME) VALUES (3, 'outro')"});
    const ops::UndoOutcome out = undoNewest();
    ASSERT_EQ(out.conflicts.size(), 1u);
    EXPECT_EQ(out.conflicts[0].table, "CLI");
    EXPECT_EQ(out.conflicts[0].key, "ID=3");
    ops::keepUndo(*conn, out);
    conn->commit();
    QStringList expected = before;
    expected[2] = "3|outro|null|null|null|null";
    EXPECT_EQ(db->rows(everything), expected);
    // Note 51 points to key 3 again, which the foreign key accepts: the row
    // that holds that key now was listed above.
    EXPECT_EQ(db->rows(children), (QStringList{"P10:1", "P11:2", "I100:10", "N50:1", "N51:3"}));
}

TEST_F(HistoryCore, LegacyTextComesBackByteForByte) {
    open(TestDatabase::embedded("NONE"));
    db->exec({"CREATE TABLE LEG (ID INTEGER NOT NULL PRIMARY KEY, T VARCHAR(20), M BLOB SUB_TYPE 1)",
              "INSERT INTO LEG VALUES (1, x'E9E3C780', x'41E90D0A42')"});
    const QByteArray t = db->bytes("SELECT CAST(T AS VARCHAR(20) CHARACTER SET OCTETS) FROM LEG");
    const QByteArray m = db->bytes("SELECT CAST(M AS VARCHAR(20) CHARACTER SET OCTETS) FROM LEG");
    ASSERT_EQ(t, QByteArray::fromHex("E9E3C780"));
    ops::HistoryScope j = scope();
    ops::recordedUpdate(*conn, j, "Grava Campo", "LEG", "T", "T= 'x'", std::nullopt, progress);
    conn->commit();
    ops::keepUndo(*conn, undoNewest());
    conn->commit();
    EXPECT_EQ(db->bytes("SELECT CAST(T AS VARCHAR(20) CHARACTER SET OCTETS) FROM LEG"), t);
    ops::recordedDelete(*conn, j, "Empty na Tabela", "LEG", std::nullopt, progress);
    conn->commit();
    ops::keepUndo(*conn, undoNewest());
    conn->commit();
    EXPECT_EQ(db->bytes("SELECT CAST(T AS VARCHAR(20) CHARACTER SET OCTETS) FROM LEG"), t);
    EXPECT_EQ(db->bytes("SELECT CAST(M AS VARCHAR(20) CHARACTER SET OCTETS) FROM LEG"), m);
}

// Whatever stops the change, the entry says it was not applied and the
// database holds what it held.
TEST_F(HistoryCore, RefusedRowsRefusedCommitsAndStopsLeaveEntriesNotApplied) {
    open(TestDatabase::embedded(),
         {"CREATE EXCEPTION E_FALHA 'falha'",
          "CREATE TRIGGER RECUSA_COMMIT ACTIVE ON TRANSACTION COMMIT AS BEGIN "
          "IF (EXISTS (SELECT 1 FROM CLI WHERE NOME = 'recusa')) THEN EXCEPTION E_FALHA 'commit recusado'; END"});
    const QStringList before = db->rows(everything);

    // A commit the database refuses.
    update("NOME= 'recusa'", QString("ID = 4"), "NOME");
    EXPECT_THROW(conn->commit(), db::DbError);
    conn->rollback();
    EXPECT_EQ(newest().state, State::NotApplied);

    // A row the CHECK refuses (the third), after two rows were changed.
    EXPECT_THROW(update("SALDO= SALDO + 960", std::nullopt), db::DbError);
    EXPECT_EQ(newest().state, State::NotApplied);
    EXPECT_EQ(test::rowsOf(*conn, "SELECT SUM(SALDO) FROM CLI"), QStringList{"70.5"});

    // A stop after the first row.
    progress.stopAfter = 1;
    EXPECT_THROW(update("SALDO= 1", std::nullopt), ops::Cancelled);
    progress.stopAfter = -1;
    EXPECT_EQ(newest().state, State::NotApplied);
    EXPECT_EQ(test::rowsOf(*conn, "SELECT SUM(SALDO) FROM CLI"), QStringList{"70.5"});


    // The rollback button.
    update("SALDO= 2", std::nullopt);
    conn->rollback();
    EXPECT_EQ(newest().state, State::NotApplied);
    EXPECT_EQ(db->rows(everything), before);
    for (const history::Entry& e : store->entries()) EXPECT_FALSE(e.undoable()) << e.id.toStdString();
}

TEST_F(HistoryCore, WithoutRoomTheOperationAsksBeforeChangingAnything) {
    settings.keepFreeBytes = int64_t(1) << 62;  // no disk has that much
    open(TestDatabase::embedded());
    const QStringList before = db->rows(everything);
    EXPECT_THROW(update("SALDO= 1", std::nullopt), ops::NeedsConsent);
    EXPECT_THROW(remove("CLI", std::nullopt), ops::NeedsConsent);
    EXPECT_EQ(test::rowsOf(*conn, everything), before);
    EXPECT_TRUE(store->entries().empty());

    ops::HistoryScope none{store.get(), true};
    EXPECT_EQ(ops::recordedUpdate(*conn, none, "Grava Campo", "CLI", "SALDO", "SALDO= 1", std::nullopt, progress), 4);
    conn->rollback();

    store = std::make_unique<history::Store>(conn->database(), history::Settings{});
    listener.store = store.get();
    ops::HistoryScope j = scope();
    // Deletions of a table without a key are recorded whole and go back in.
    EXPECT_EQ(ops::recordedDelete(*conn, j, "Empty na Tabela", "SEMCHAVE", std::nullopt, progress), 2);
    conn->commit();
    ops::keepUndo(*conn, undoNewest());
    conn->commit();
    EXPECT_EQ(db->rows("SELECT A, B FROM SEMCHAVE ORDER BY A"), (QStringList{"1|um", "2|dois"}));
}

// A table without a key: each updated row is named by the whole row the
// change left (BLOBs by their contents, computed and ARRAY columns aside).
// Rows equal in every column are interchangeable, so undo brings back the
// same rows; a row changed since, even only in a BLOB, is a conflict. A
// change that meets no row asks nothing and is an entry of 0 rows.
TEST_F(HistoryCore, KeylessRowsAreRecordedAndUndone) {
    open(TestDatabase::embedded());
    keylessRowsAreRecordedAndUndone();
}

void HistoryCore::keylessRowsAreRecordedAndUndone() {
    db->exec({"CREATE TABLE DUP (A INTEGER, B VARCHAR(10), C CHAR(3), F BLOB SUB_TYPE 0, T BLOB SUB_TYPE 1, "
              "M COMPUTED BY (A * 2), R INTEGER[2])",
              "INSERT INTO DUP (A, B, C, F, T) VALUES (1, 'x', 'c', 'f-um', 'texto')",
              "INSERT INTO DUP (A, B, C, F, T) VALUES (1, 'x', 'c', 'f-um', 'texto')",
              "INSERT INTO DUP (A, B, C, F, T) VALUES (1, 'x', 'c', 'f-do', 'texto')",
              "INSERT INTO DUP (A) VALUES (2)",
              // 80 KB that differ from another value only in the last bytes
              "EXECUTE BLOCK AS DECLARE P BLOB SUB_TYPE 0 = '0123456789'; DECLARE I INTEGER = 0; BEGIN "
              "WHILE (I < 13) DO BEGIN P = P || P; I = I + 1; END "
              "INSERT INTO DUP (A, B, F) VALUES (3, 'y', :P || 'fim'); END",
              "CREATE TABLE LIGA (CLI INTEGER REFERENCES CLI (ID) ON DELETE SET NULL, X INTEGER)",
              "INSERT INTO LIGA VALUES (4, 1)",
              "INSERT INTO LIGA VALUES (4, 1)"});
    const QString dup = "SELECT A, B, C, OCTET_LENGTH(F), CAST(RIGHT(F, 3) AS VARCHAR(3) CHARACTER SET OCTETS), "
                        "CAST(T AS VARCHAR(20)) FROM DUP ORDER BY A, B, 5";
    ops::HistoryScope j = scope();
    auto set = [&](const QString& assignment, const QString& filter) {
        return ops::recordedUpdate(*conn, j, "Grava Campo", "DUP", assignment.section('=', 0, 0), assignment, filter,
                                    progress);
    };
    EXPECT_EQ(set("B= 'z'", "A IN (1, 3)"), 4);
    conn->commit();
    const history::Entry e = newest();
    ASSERT_EQ(e.state, State::Applied);
    EXPECT_EQ(e.rows, 4);
    ASSERT_EQ(e.sections.size(), 1u);
    EXPECT_TRUE(e.sections[0].wholeRow);
    EXPECT_EQ(ops::rowHeadings(e.sections[0]), (QStringList{"A", "B", "C", "F", "T", "B (antes)", "B (depois)"}));
    EXPECT_TRUE(ops::entryTookEffect(*conn, *store, e));
    // Another program changes only the BLOB of one changed row.
    db->exec({"UPDATE DUP SET F = 'f-xx' WHERE F = 'f-do'"});

    ops::UndoOutcome out = undoNewest();
    EXPECT_EQ(out.restored, 3);
    ASSERT_EQ(out.conflicts.size(), 1u);
    EXPECT_EQ(out.conflicts[0].table, "DUP");
    EXPECT_TRUE(out.conflicts[0].key.startsWith("A=1, B=z")) << out.conflicts[0].key.toStdString();
    ops::keepUndo(*conn, out);
    conn->commit();
    EXPECT_EQ(db->rows(dup), (QStringList{"1|x|c|4|-um|texto", "1|x|c|4|-um|texto", "1|z|c|4|-xx|texto",
                                          "2|null|null|null|null|null", "3|y|null|81923|fim|null"}));

    // The undo, recorded by whole rows too, can be undone.
    out = ops::undoEntry(*conn, *store, out.entry, progress);
    EXPECT_EQ(out.restored, 3);
    EXPECT_TRUE(out.conflicts.empty());
    ops::keepUndo(*conn, out);
    conn->commit();
    EXPECT_EQ(db->scalar("SELECT LIST(B, ' ') FROM (SELECT B FROM DUP WHERE A <> 2 ORDER BY A, B)"), "z z z z");

    // Changing the column that tells equal rows apart, and rolled back.
    EXPECT_EQ(set("A= A + 10", "A = 1"), 3);
    EXPECT_TRUE(ops::entryTookEffect(*conn, *store, newest()));
    conn->rollback();
    EXPECT_FALSE(ops::entryTookEffect(*conn, *store, newest()));

    // No row met: nothing asked, an entry with no rows.
    EXPECT_EQ(set("B= 'w'", "A = 99"), 0);
    conn->commit();
    EXPECT_EQ(newest().state, State::Applied);
    EXPECT_EQ(newest().rows, 0);
    EXPECT_FALSE(newest().undoable());

    // Rows a foreign key sets to null in a table without a key.
    EXPECT_EQ(remove("CLI", QString("ID = 4")), 3);
    conn->commit();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM LIGA WHERE CLI IS NULL"), "2");
    ops::keepUndo(*conn, undoNewest());
    conn->commit();
    EXPECT_EQ(db->rows("SELECT CLI, X FROM LIGA"), (QStringList{"4|1", "4|1"}));
    EXPECT_EQ(db->scalar("SELECT NOME FROM CLI WHERE ID = 4"), "Dora");
}

// A record that outgrows the room while it is written: the change made so
// far is undone before the operator is asked.
TEST_F(HistoryCore, ARecordThatOutgrowsTheRoomUndoesTheChangeAndAsks) {
    open(TestDatabase::embedded(),
         {"CREATE TABLE MUITAS (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(60))",
          "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 100000) DO BEGIN "
          "INSERT INTO MUITAS VALUES (:I, 'valor de antes ' || :I); I = I + 1; END END"});
    // Room for about a megabyte of history: the first look after four finds it gone.
    settings.keepFreeBytes = store->freeBytes() - (int64_t(1) << 20);
    store = std::make_unique<history::Store>(conn->database(), settings);
    listener.store = store.get();
    ops::HistoryScope j = scope();
    try {
        ops::recordedUpdate(*conn, j, "Grava Campo", "MUITAS", "V", "V= 'depois'", std::nullopt, progress);
        FAIL() << "no question";
    } catch (const ops::NeedsConsent& question) {
        EXPECT_TRUE(question.message().contains("nada foi alterado")) << question.message().toStdString();
    }
    EXPECT_EQ(test::rowsOf(*conn, "SELECT COUNT(*) FROM MUITAS WHERE V STARTING WITH 'valor de antes'"),
              QStringList{"100000"});
    EXPECT_EQ(newest().state, State::NotApplied);
}

// The program ended after the commit and before the history heard of it,
// or before the commit: the next start settles the entry from the database.
TEST_F(HistoryCore, EntriesLeftByAProgramThatEndedAreSettledFromTheDatabase) {
    open(TestDatabase::embedded());
    conn->removeTransactionListener(&listener);
    update("SALDO= 5", QString("ID = 1"));
    const QString committed = newest().id;
    conn->commit();  // the history does not hear of it
    update("SALDO= 6", QString("ID = 2"));
    const QString undone = newest().id;
    conn->rollback();
    // A record cut short while its rows were written: its description as
    // the program left it, still saying Recording.
    QString cut;
    {
        history::Recorder r = store->begin("Grava Campo", "CLI", {});
        cut = r.id();
        const QString path = store->folder() + '/' + cut + ".json";
        ASSERT_TRUE(QFile::copy(path, path + ".crash"));
    }
    const QString path = store->folder() + '/' + cut + ".json";
    QFile::remove(path);
    ASSERT_TRUE(QFile::rename(path + ".crash", path));
    EXPECT_EQ(store->entry(cut)->state, State::Recording);
    EXPECT_EQ(store->entry(committed)->state, State::Pending);

    history::Store reopened(conn->database());
    reopened.reconcile([&](const history::Entry& e) { return ops::entryTookEffect(*conn, reopened, e); });
    EXPECT_EQ(reopened.entry(committed)->state, State::Applied);
    EXPECT_EQ(reopened.entry(undone)->state, State::NotApplied);
    EXPECT_EQ(reopened.entry(cut)->state, State::NotApplied);
}

TEST_F(HistoryCore, ADamagedRowFileIsRefusedBeforeAnythingChanges) {
    open(TestDatabase::embedded());
    update("SALDO= 9", std::nullopt);
    conn->commit();
    const history::Entry e = newest();
    QFile rows(store->folder() + '/' + e.id + ".rows");
    ASSERT_TRUE(rows.open(QIODevice::ReadWrite));
    rows.seek(rows.size() - 6);
    rows.write("\x55", 1);
    rows.close();
    EXPECT_THROW(undoNewest(), std::runtime_error);
    EXPECT_EQ(test::rowsOf(*conn, "SELECT LIST(SALDO, ' ') FROM CLI"), QStringList{"9.00 9.00 9.00 9.00"});
}

class HistoryOnServer : public HistoryCore, public ::testing::WithParamInterface<ServerTarget> {};

// Through a server: a lock held by another attachment refuses the change
// with nothing recorded as applied; the server's newer types come back
// exactly.
TEST_P(HistoryOnServer, LocksAndNewerTypes) {
    REQUIRE_TEST_SERVER_OF(GetParam());
    open(TestDatabase::onServer(test::serverDatabase(GetParam()), test::testServerPassword(GetParam())));
    conn->close();
    conn->setLockTimeout(1);
    conn->open();
    {
        auto holder = db->connect();
        db::Query lock(*holder);
        lock.setSql("UPDATE CLI SET NOME = NOME WHERE ID = 2");
        lock.execSql();
        EXPECT_THROW(update("SALDO= 3", std::nullopt), db::DbError);
        holder->rollback();
    }
    EXPECT_EQ(newest().state, State::NotApplied);
    conn->rollback();

    const bool newTypes = test::serverHas(GetParam(), test::ServerFeature::NewTypes);
    db->exec({newTypes ? "CREATE TABLE NOVOS (ID INTEGER NOT NULL PRIMARY KEY, I INT128, D DECFLOAT(34), "
                    "Z TIMESTAMP WITH TIME ZONE, N NUMERIC(30,4))"
                  : "CREATE TABLE NOVOS (ID INTEGER NOT NULL PRIMARY KEY, I BIGINT, D DOUBLE PRECISION, "
                    "Z TIMESTAMP, N NUMERIC(18,4))",
              newTypes ? "INSERT INTO NOVOS VALUES (1, 170141183460469231731687303715884105727, 1.234567890123456789012345678901234E-300, "
                    "TIMESTAMP '2024-02-29 23:59:59.1234 America/Sao_Paulo', 12345678901234567890123456.7891)"
                  : "INSERT INTO NOVOS VALUES (1, 9223372036854775807, 1.2345678901234567e-30, "
                    "TIMESTAMP '2024-02-29 23:59:59.1234', 12345678.5678)"});
    const QString shown = "SELECT CAST(I AS VARCHAR(60)) || '|' || CAST(D AS VARCHAR(60)) || '|' || CAST(Z AS VARCHAR(60)) "
                          "|| '|' || CAST(N AS VARCHAR(60)) FROM NOVOS";
    const QString before = db->scalar(shown);
    ops::HistoryScope j = scope();
    ops::recordedDelete(*conn, j, "Empty na Tabela", "NOVOS", std::nullopt, progress);
    conn->commit();
    ops::keepUndo(*conn, undoNewest());
    conn->commit();
    EXPECT_EQ(db->scalar(shown), before);
    for (const char* column : {"I", "D", "Z", "N"}) {
        ops::recordedUpdate(*conn, j, "Grava Campo", "NOVOS", column, QString("%1= NULL").arg(column), std::nullopt,
                             progress);
        conn->commit();
        ops::keepUndo(*conn, undoNewest());
        conn->commit();
        EXPECT_EQ(db->scalar(shown), before) << column;
    }
}

TEST_P(HistoryOnServer, KeylessRowsAreRecordedAndUndone) {
    REQUIRE_TEST_SERVER_OF(GetParam());
    open(TestDatabase::onServer(test::serverDatabase(GetParam()), test::testServerPassword(GetParam())));
    keylessRowsAreRecordedAndUndone();
}

INSTANTIATE_TEST_SUITE_P(Servers, HistoryOnServer, test::serverTargets(), test::serverTargetParamName);

}  // namespace
