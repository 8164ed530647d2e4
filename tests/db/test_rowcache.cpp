// The row cache's bound on memory: rows beyond it go to a scratch file and
// come back intact, in any order and after changes; the file has no name and
// goes with the cache, even when the process is killed; a file that cannot
// take a chunk fails clearly and keeps what was read. Then the same through a
// data set and the grid over a real table.

#include "support/testdb.h"

#include "common/formats.h"
#include "db/rowcache.h"
#include "db/table.h"
#include "main/gridmodel.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quarvo;
using namespace quarvo::db;
using namespace quarvo::test;

namespace {

// A row's bytes as a function of its index and a generation, so a stale or
// misplaced row shows.
void fillRow(uint8_t* p, size_t size, int64_t row, int generation) {
    for (size_t b = 0; b < size; ++b) p[b] = uint8_t((row * 131 + int64_t(b) * 7 + generation * 29) & 0xff);
}

bool rowIs(const uint8_t* p, size_t size, int64_t row, int generation) {
    for (size_t b = 0; b < size; ++b)
        if (p[b] != uint8_t((row * 131 + int64_t(b) * 7 + generation * 29) & 0xff)) return false;
    return true;
}

// Links in /proc/self/fd that point into `dir`.
int openFilesIn(const QString& dir) {
    int n = 0;
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fd.absoluteFilePath());
        if (target.startsWith(dir + '/')) ++n;
    }
    return n;
}

// Points the scratch files at a folder of the test's own.
class ScratchFolder {
public:
    ScratchFolder() : old_(qgetenv("TMPDIR")) { qputenv("TMPDIR", dir_.path().toLocal8Bit()); }
    ~ScratchFolder() {
        if (old_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", old_);
    }
    QString path() const { return QFileInfo(dir_.path()).canonicalFilePath(); }
    QStringList entries() const { return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
};

TEST(RowCache, SpilledRowsReadBackInAnyOrderAndAfterChanges) {
    ScratchFolder scratch;
    const size_t rowSize = 24;
    // 4 rows a chunk, 3 chunks in memory: 3,000 rows live mostly in the file.
    RowCache cache(rowSize, 3 * 4 * rowSize, 4 * rowSize);
    const int64_t rows = 3000;
    for (int64_t i = 0; i < rows; ++i) {
        fillRow(cache.reserve(), rowSize, i, 0);
        cache.commit();
    }
    ASSERT_EQ(cache.count(), rows);
    EXPECT_TRUE(cache.spilled());
    EXPECT_LE(cache.bytes(), 3 * 4 * rowSize);
    EXPECT_GT(cache.spilledBytes(), 0u);

    // Every third row rewritten, read in a shuffled order; then all checked again.
    std::vector<int> generation(size_t(rows), 0);
    std::vector<int64_t> order(static_cast<size_t>(rows));
    for (int64_t i = 0; i < rows; ++i) order[size_t(i)] = i;
    std::mt19937 rng(14);
    std::shuffle(order.begin(), order.end(), rng);
    for (int64_t i : order) {
        ASSERT_TRUE(rowIs(cache.row(i), rowSize, i, generation[size_t(i)])) << "row " << i;
        if (i % 3 == 0) {
            fillRow(cache.writableRow(i), rowSize, i, 1);
            generation[size_t(i)] = 1;
        }
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (int64_t i : order) ASSERT_TRUE(rowIs(cache.row(i), rowSize, i, generation[size_t(i)])) << "row " << i;

    // A row held while the next one is brought in stays valid.
    const uint8_t* held = cache.row(5);
    const uint8_t* other = cache.row(rows - 1);
    EXPECT_TRUE(rowIs(held, rowSize, 5, generation[5]));
    EXPECT_TRUE(rowIs(other, rowSize, rows - 1, generation[size_t(rows - 1)]));

    // The scratch file is open but has no name in the folder.
    EXPECT_TRUE(scratch.entries().isEmpty()) << scratch.entries().join(", ").toStdString();
    EXPECT_EQ(openFilesIn(scratch.path()), 1);
}

TEST(RowCache, ScratchFileGoesWithTheCache) {
    ScratchFolder scratch;
    {
        RowCache cache(16, 64, 32);
        for (int i = 0; i < 100; ++i) {
            fillRow(cache.reserve(), 16, i, 0);
            cache.commit();
        }
        ASSERT_TRUE(cache.spilled());
        EXPECT_EQ(openFilesIn(scratch.path()), 1);
    }
    EXPECT_EQ(openFilesIn(scratch.path()), 0);
    EXPECT_TRUE(scratch.entries().isEmpty());

    // Rows that fit in memory make no file at all.
    RowCache small(16, 1 << 20, 256);
    for (int i = 0; i < 100; ++i) {
        fillRow(small.reserve(), 16, i, 0);
        small.commit();
    }
    EXPECT_FALSE(small.spilled());
    EXPECT_EQ(openFilesIn(scratch.path()), 0);
}

TEST(RowCache, KilledProcessLeavesNoScratchFile) {
    ScratchFolder scratch;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RowCache cache(16, 64, 32);
        for (int i = 0; i < 1000; ++i) {
            fillRow(cache.reserve(), 16, i, 0);
            cache.commit();
        }
        if (!cache.spilled()) _exit(3);
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(scratch.entries().isEmpty()) << scratch.entries().join(", ").toStdString();
}

// A file that cannot grow (here a file-size limit): the failure names the
// scratch file, and the rows read before it stay as they were.
TEST(RowCache, FullScratchFileFailsClearlyAndKeepsTheRows) {
    ScratchFolder scratch;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
        RowCache cache(16, 64, 64);
        int64_t n = 0;
        try {
            for (; n < 100000; ++n) {
                fillRow(cache.reserve(), 16, n, 0);
                cache.commit();
            }
            _exit(2);  // the limit never bit
        } catch (const DbError& e) {
            if (!e.message().startsWith(QStringLiteral("Não foi possível guardar registros lidos no arquivo temporário: ")))
                _exit(3);
        }
        if (cache.count() != n) _exit(4);
        for (int64_t i = 0; i < n; ++i)
            if (!rowIs(cache.row(i), 16, i, 0)) _exit(5);
        for (int64_t i = n - 1; i >= 0; --i)
            if (!rowIs(cache.row(i), 16, i, 0)) _exit(6);
        _exit(0);
        } catch (...) {
            _exit(7);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Through a data set and the grid: a table whose rows far exceed a small
// bound reads, scrolls back, posts and renumbers with every value right.
class SpillingTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        AjustaFormatos();
        RowCache::setDefaultMemoryLimit(16 * 1024, 4 * 1024);
        db.exec(QStringList{
            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER, NOME VARCHAR(30), PRECO NUMERIC(15,4),"
            " DT DATE, MEMO BLOB SUB_TYPE 1)",
            QString("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN"
                    " INSERT INTO T VALUES (:I, :I * 3, 'nome ' || :I, :I * 1.25, DATEADD(:I DAY TO DATE '2000-01-01'),"
                    " 'memo ' || :I); I = I + 1; END END")
                .arg(kRows)});
        conn.setDatabase(db.path());
    }
    void TearDown() override {
        RowCache::setDefaultMemoryLimit(0);
        QLocale::setDefault(QLocale::system());
        AjustaFormatos();
    }
    void expectRow(Table& t, int id, int n) {
        ASSERT_EQ(t.fieldByName("ID").asInteger(), id);
        EXPECT_EQ(t.fieldByName("N").asInteger(), n) << "row " << id;
        EXPECT_EQ(t.fieldByName("NOME").asString(), QString("nome %1").arg(id));
        EXPECT_EQ(t.fieldByName("PRECO").asCurrency(), int64_t(id) * 12500);
        EXPECT_EQ(t.fieldByName("DT").asDateTime().day, dateTimeFromYmd(2000, 1, 1).day + id);
        EXPECT_EQ(t.fieldByName("MEMO").asString(), QString("memo %1").arg(id));
    }
    static constexpr int kRows = 6000;
    TestDatabase db;
    Connection conn;
    ScratchFolder scratch;  // after the database, which has a folder of its own
};

TEST_F(SpillingTableTest, WalkScrollBackPostAndRenumber) {
    Table t(conn);
    t.setTableName("T");
    t.setIndexFieldNames("ID");
    t.open();
    GridModel grid(t);
    for (t.first(); !t.eof(); t.next()) expectRow(t, t.recNo(), t.recNo() * 3);
    ASSERT_EQ(t.fetchedCount(), kRows);
    EXPECT_LE(t.cacheBytes(), 16u * 1024);
    EXPECT_GT(t.cacheFileBytes(), 0u);
    EXPECT_TRUE(scratch.entries().isEmpty()) << scratch.entries().join(", ").toStdString();

    // Back to rows that left memory long ago: the cursor and the grid show them.
    grid.applyPendingChanges();
    for (int row : {0, 1, 2999, 17, kRows - 1, 4000}) {
        t.moveTo(row);
        expectRow(t, row, row * 3);
        EXPECT_EQ(grid.data(grid.index(row, 2)).toString(), QString("nome %1").arg(row));
        EXPECT_EQ(grid.data(grid.index(row, 1)).toString(), QString::number(row * 3));
    }

    // A post into a spilled row stays in the cache after its chunk leaves memory again.
    t.moveTo(10);
    t.edit();
    t.fieldByName("N").setAsInteger(-10);
    t.post();
    t.moveTo(kRows - 1);
    t.moveTo(10);
    expectRow(t, 10, -10);

    // Renumbering rewrites every chunk; each row reads back its own number,
    // from the cache and from the database.
    for (t.first(); !t.eof(); t.next()) {
        t.edit();
        t.fieldByName("N").setAsInteger(100000 + t.recNo());
        t.post();
    }
    conn.commit();
    for (t.first(); !t.eof(); t.next()) expectRow(t, t.recNo(), 100000 + t.recNo());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM T WHERE N <> 100000 + ID"), "0");

    t.close();
    EXPECT_EQ(openFilesIn(scratch.path()), 0);
    EXPECT_TRUE(scratch.entries().isEmpty());
}

}  // namespace
