// The paste plan without a grid or a database: which cells a pasted text or a
// filled value lands in, which rows would be new, and the paste refused
// before anything is written when the text is wider than the table.

#include "common/error.h"
#include "ops/clipboard.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarvo;
using ops::CellRange;
using ops::PastePlan;

namespace {

// "row:column=text column=text|row:..." in the plan's order.
QString cellsOf(const PastePlan& plan) {
    QStringList rows;
    for (const auto& r : plan.rows) {
        QStringList values;
        for (const auto& [column, text] : r.values) values << QString::number(column) + u'=' + text;
        rows << QString::number(r.row) + u':' + values.join(u' ');
    }
    return rows.join(u'|');
}

QString columnsOf(const PastePlan& plan) {
    QStringList out;
    for (int c : plan.columns) out << QString::number(c);
    return out.join(u',');
}

struct BlockCase {
    const char* name;
    QList<QStringList> lines;
    int64_t row;
    int column;
    int columnCount;
    int64_t tableRows;
    const char* cells;    // expected cellsOf
    const char* columns;  // expected columnsOf
    int64_t newRows;
    const char* keptAfterDrop;     // cellsOf after dropNewRows
    const char* columnsAfterDrop;  // columnsOf after dropNewRows
};

const std::vector<BlockCase> blockCases = {
    {"BlockInsideTheTable", {{"a", "b"}, {"c", "d"}}, 1, 1, 4, 5,
     "1:1=a 2=b|2:1=c 2=d", "1,2", 0, "1:1=a 2=b|2:1=c 2=d", "1,2"},
    // A short line writes only its own columns; the plan covers the widest.
    {"RaggedLines", {{"a"}, {"b", "c", "d"}}, 0, 0, 3, 5,
     "0:0=a|1:0=b 1=c 2=d", "0,1,2", 0, "0:0=a|1:0=b 1=c 2=d", "0,1,2"},
    // The empty text is a value of its own (what it stores is the write's business).
    {"EmptyTextsAreValues", {{"", "x", ""}}, 3, 0, 3, 5, "3:0= 1=x 2=", "0,1,2", 0, "3:0= 1=x 2=", "0,1,2"},
    {"ExactlyUpToTheLastColumn", {{"a", "b"}}, 0, 2, 4, 1, "0:2=a 3=b", "2,3", 0, "0:2=a 3=b", "2,3"},
    // Lines from the table's row count on are new rows; dropping them
    // leaves the columns only the kept rows write.
    {"LinesBeyondTheLastRow", {{"a"}, {"b", "c"}, {"d", "e"}}, 1, 0, 2, 2,
     "1:0=a|2:0=b 1=c|3:0=d 1=e", "0,1", 2, "1:0=a", "0"},
    {"EmptyTableEveryRowNew", {{"a"}, {"b"}}, 0, 0, 1, 0, "0:0=a|1:0=b", "0", 2, "", ""},
    {"NoLines", {}, 0, 0, 3, 5, "", "", 0, "", ""},
};

class Block : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Block, LandsWhereTheTextSays) {
    const BlockCase& c = GetParam();
    PastePlan plan = ops::planBlock(c.lines, c.row, c.column, c.columnCount, c.tableRows);
    EXPECT_EQ(plan.tableRows, c.tableRows);
    EXPECT_EQ(cellsOf(plan), QString::fromUtf8(c.cells));
    EXPECT_EQ(columnsOf(plan), QString::fromUtf8(c.columns));
    EXPECT_EQ(plan.newRows(), c.newRows);
    plan.dropNewRows();
    EXPECT_EQ(cellsOf(plan), QString::fromUtf8(c.keptAfterDrop));
    EXPECT_EQ(columnsOf(plan), QString::fromUtf8(c.columnsAfterDrop));
    EXPECT_EQ(plan.newRows(), 0);
}

INSTANTIATE_TEST_SUITE_P(Plans, Block, ::testing::ValuesIn(blockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Wider than the columns from the current one to the last: refused with
// both counts, the widest line deciding.
TEST(BlockTooWide, RefusedWithTheCounts) {
    struct Case {
        QList<QStringList> lines;
        int column, columnCount;
        const char* message;
    };
    const Case cases[] = {
        {{{"1", "2", "3"}}, 1, 3,
         "O texto colado não cabe na tabela: ele tem 3 colunas a partir da coluna corrente, e dela até a última há "
         "2 colunas. Nada foi colado."},
        {{{"1"}, {"1", "2"}}, 3, 4,
         "O texto colado não cabe na tabela: ele tem 2 colunas a partir da coluna corrente, e dela até a última há "
         "1 coluna. Nada foi colado."},
        {{QStringList(1001, QStringLiteral("x"))}, 0, 1000,
         "O texto colado não cabe na tabela: ele tem 1.001 colunas a partir da coluna corrente, e dela até a última "
         "há 1.000 colunas. Nada foi colado."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            ops::planBlock(c.lines, 0, c.column, c.columnCount, 10);
            ADD_FAILURE() << "not refused";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
}

struct FillCase {
    const char* name;
    std::vector<CellRange> cells;
    int64_t tableRows;
    const char* planned;
    const char* columns;
    int64_t newRows;
};

const std::vector<FillCase> fillCases = {
    {"OneBlock", {{1, 2, 0, 1}}, 5, "1:0=v 1=v|2:0=v 1=v", "0,1", 0},
    // Rows between two selections are not touched; a row writes only its own
    // selected cells.
    {"TwoApart", {{0, 0, 0, 0}, {2, 2, 2, 2}}, 5, "0:0=v|2:2=v", "0,2", 0},
    {"ACross", {{0, 2, 1, 1}, {1, 1, 0, 2}}, 5, "0:1=v|1:0=v 1=v 2=v|2:1=v", "0,1,2", 0},
    {"OverlappingGivenBackwards", {{3, 4, 1, 1}, {2, 3, 1, 1}}, 5, "2:1=v|3:1=v|4:1=v", "1", 0},
    {"AnEmptyRangeIsNothing", {{2, 1, 0, 3}, {0, 0, 1, 0}}, 5, "", "", 0},
    {"PastTheLastRow", {{1, 3, 0, 0}}, 2, "1:0=v|2:0=v|3:0=v", "0", 2},
};

class Fill : public ::testing::TestWithParam<FillCase> {};

TEST_P(Fill, EverySelectedCellOnce) {
    const FillCase& c = GetParam();
    const PastePlan plan = ops::planFill(QStringLiteral("v"), c.cells, c.tableRows);
    EXPECT_EQ(cellsOf(plan), QString::fromUtf8(c.planned));
    EXPECT_EQ(columnsOf(plan), QString::fromUtf8(c.columns));
    EXPECT_EQ(plan.newRows(), c.newRows);
}

INSTANTIATE_TEST_SUITE_P(Plans, Fill, ::testing::ValuesIn(fillCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CountOf, NounAndThousands) {
    const auto rows = [](int64_t n) { return ops::countOf(n, QStringLiteral("registro"), QStringLiteral("registros")); };
    EXPECT_EQ(rows(0), "0 registros");
    EXPECT_EQ(rows(1), "1 registro");
    EXPECT_EQ(rows(2), "2 registros");
    EXPECT_EQ(rows(1234567), "1.234.567 registros");
}

}  // namespace
