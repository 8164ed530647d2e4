// Sorting by a click on a column title, through the real window: the server
// orders the browsed table (ascending, descending, then its natural order),
// the order box and the title's arrow show the order in force, and the SQL
// tab's result is never reordered.

#include "support/windowfixture.h"

#include <QHeaderView>
#include <QLabel>
#include <QTest>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::scriptedDialogs;
using quarvo::test::WindowTest;

namespace {

// Natural order differs from every sort; the names in lower case, with an
// accent and with a blank need quotes. V's values sort differently from ID.
const char* const schema = R"(
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10), "nome" VARCHAR(10), "AÇÃO" INTEGER,
  "com espaço" INTEGER);
INSERT INTO T VALUES (3, 'c', 'b', 2, 30);
INSERT INTO T VALUES (1, 'e', 'a', 5, 10);
INSERT INTO T VALUES (4, 'a', 'e', 1, 50);
INSERT INTO T VALUES (2, 'd', 'c', 4, 20);
CREATE TABLE LARGA (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER[2]);
INSERT INTO LARGA (ID) VALUES (2);
INSERT INTO LARGA (ID) VALUES (1);
INSERT INTO LARGA (ID) VALUES (3);
)";

enum Col { cId, cV, cNome, cAcao, cEspaco };

// No arrow: the header's section for "none".
constexpr int noArrow = -1;

// Each test runs embedded and through the loopback server.
class TitleSort : public WindowTest, public ::testing::WithParamInterface<WindowTest::Where> {
protected:
    TitleSort() : WindowTest(GetParam()) {}
    void SetUp() override {
        WindowTest::SetUp();
        connect(QString::fromUtf8(schema));
        ASSERT_EQ(m.lblStatusConexao->text().startsWith("Servidor: "), GetParam() == Where::Server);
        browse("T");
    }

    // The IDs down the grid, "3 1 4 2".
    QString ids() { return win.grid(1).join(u' '); }
    // The IDs in the order the server gives for this ORDER BY ("" for none).
    QString idsOrderedBy(const QString& order) {
        const QString sql = QStringLiteral("SELECT ID FROM T") + (order.isEmpty() ? QString() : " ORDER BY " + order);
        return db.rows(sql).join(u' ');
    }
    // The arrow as "section asc|desc", or "none".
    QString arrow() const {
        const QHeaderView* titles = m.DBDados->horizontalHeader();
        if (!titles->isSortIndicatorShown() || titles->sortIndicatorSection() < 0) return QStringLiteral("none");
        return QString::number(titles->sortIndicatorSection()) +
               (titles->sortIndicatorOrder() == Qt::AscendingOrder ? " asc" : " desc");
    }
    QString box() const { return m.EDToRDEM->text(); }
    QString status() const { return m.lblStatusFiltro->text(); }
};

// Each click moves the column's order one step, for a plain name and for
// names that need quotes; the box holds the order as "Ordem dos Dados >>>"
// would read it, and the status line follows.
TEST_P(TitleSort, ClicksGoAscendingDescendingAndBackToTheNaturalOrder) {
    const QString natural = idsOrderedBy({});
    ASSERT_EQ(natural, "3 1 4 2");
    ASSERT_EQ(ids(), natural);
    EXPECT_EQ(arrow(), "none");

    const struct {
        int column;
        const char* identifier;
    } cases[] = {
        {cV, "V"},
        {cNome, "\"nome\""},
        {cAcao, "\"AÇÃO\""},
        {cEspaco, "\"com espaço\""},
    };
    for (const auto& c : cases) {
        const QString column = QString::fromUtf8(c.identifier);
        SCOPED_TRACE(column.toStdString());
        const QString descending = column + " DESC";

        win.clickTitle(c.column);
        EXPECT_EQ(box(), column);
        EXPECT_EQ(ids(), idsOrderedBy(column));
        EXPECT_TRUE(m.DBDados->selectionModel()->isColumnSelected(c.column)) << "selected whole, for a copy";
        EXPECT_NE(ids(), natural);
        EXPECT_EQ(arrow(), QString::number(c.column) + " asc");
        EXPECT_EQ(status(), "Ordem: " + column);

        win.clickTitle(c.column);
        EXPECT_EQ(box(), descending);
        EXPECT_EQ(ids(), idsOrderedBy(descending));
        EXPECT_EQ(arrow(), QString::number(c.column) + " desc");
        EXPECT_EQ(status(), "Ordem: " + descending);

        win.clickTitle(c.column);
        EXPECT_EQ(box(), "");
        EXPECT_EQ(ids(), natural);
        EXPECT_EQ(arrow(), "none");
        EXPECT_EQ(status(), "Sem filtro");
    }
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('\n').toStdString();
}

// The box and the title agree whichever of them set the order: the box's
// text (quoted names kept as typed) orders the same as the click, a click
// on another title starts that one ascending, and a click after a typed
// order of several columns starts the clicked column afresh.
TEST_P(TitleSort, TheOrderBoxAndTheTitlesAgree) {
    win.clickTitle(cNome);
    ASSERT_EQ(box(), "\"nome\"");
    const QString byNome = ids();
    // "Ordem dos Dados >>>" with the box as the click left it: the same order.
    w.click(m.Ordem);
    EXPECT_EQ(ids(), byNome);
    EXPECT_EQ(arrow(), QString::number(cNome) + " asc");

    // Typed: letters outside quotes turn upper case, quoted ones stay.
    m.EDToRDEM->clear();
    QTest::keyClicks(m.EDToRDEM, "\"nome\" desc");
    EXPECT_EQ(box(), "\"nome\" DESC");
    w.click(m.Ordem);
    EXPECT_EQ(ids(), idsOrderedBy("\"nome\" DESC"));
    EXPECT_EQ(arrow(), QString::number(cNome) + " desc");
    // The next click goes on from the typed order: the natural order.
    win.clickTitle(cNome);
    EXPECT_EQ(box(), "");
    EXPECT_EQ(arrow(), "none");

    win.clickTitle(cId);
    win.clickTitle(cV);
    EXPECT_EQ(box(), "V");
    EXPECT_EQ(arrow(), QString::number(cV) + " asc");

    sortBy("V DESC, ID");
    EXPECT_EQ(arrow(), "none");  // several columns: no single title shows it
    win.clickTitle(cV);
    EXPECT_EQ(box(), "V");
    EXPECT_EQ(ids(), idsOrderedBy("V"));
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('\n').toStdString();
}

// An order the server refuses (an ARRAY column cannot be sorted): the error
// is shown, the rows stay
// in the order before, the box and the arrow show that order, and later
// readings are not held up by the refused one.
TEST_P(TitleSort, ARefusedOrderLeavesTheOrderInForce) {
    browse("LARGA");
    win.clickTitle(0);
    win.clickTitle(0);
    ASSERT_EQ(box(), "ID DESC");
    ASSERT_EQ(ids(), "3 2 1");

    scriptedDialogs().press(MsgButton::Ok);
    win.clickTitle(1);
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Erro de sistema: ")) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains("not supported for sorting")) << shown[0].toStdString();
    EXPECT_TRUE(m.Table.active());
    EXPECT_EQ(m.Table.indexFieldNames(), "ID DESC");
    EXPECT_EQ(box(), "ID DESC");
    EXPECT_EQ(ids(), "3 2 1");
    EXPECT_EQ(arrow(), "0 desc");
    EXPECT_EQ(status(), "Ordem: ID DESC");

    filter("ID < 3");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(ids(), "2 1");
}

// The SQL tab's result keeps the order its statement gave: a click on its
// titles orders nothing and shows no arrow; the browsed table keeps its
// order, shown again when its tab comes back.
TEST_P(TitleSort, TheSqlTabsResultIsNotReordered) {
    win.clickTitle(cV);
    ASSERT_EQ(arrow(), QString::number(cV) + " asc");

    m.memoscript->setPlainText("SELECT ID, V FROM T ORDER BY ID DESC");
    w.click(m.Button1);
    ASSERT_EQ(m.DBDados->model(), &m.dtsScript);
    EXPECT_EQ(arrow(), "none");
    win.clickTitle(1);
    win.clickTitle(1);
    QStringList shown;
    for (int r = 0; r < m.dtsScript.rowCount(); ++r)
        shown << m.dtsScript.index(r, 0).data().toString() + '|' + m.dtsScript.index(r, 1).data().toString();
    EXPECT_EQ(shown.join(u' '), "4|a 3|c 2|d 1|e");
    EXPECT_EQ(arrow(), "none");
    EXPECT_EQ(m.Table.indexFieldNames(), "V");
    EXPECT_EQ(box(), "V");

    m.PageControl1->setCurrentWidget(m.TabArquivo);
    ASSERT_EQ(m.DBDados->model(), &m.dtstable);
    EXPECT_EQ(arrow(), QString::number(cV) + " asc");
    EXPECT_EQ(ids(), idsOrderedBy("V"));
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Databases, TitleSort,
                         ::testing::Values(WindowTest::Where::Embedded, WindowTest::Where::Server),
                         [](const auto& info) {
                             return std::string(info.param == WindowTest::Where::Server ? "server" : "embedded");
                         });

}  // namespace
