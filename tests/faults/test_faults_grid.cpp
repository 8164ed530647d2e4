// After a rollback (a refused commit, the rollback button, a ROLLBACK typed
// on the SQL tab) the window has undone the work: the grids must not go on
// showing the undone values as if they were stored.

#include "support/windowfixture.h"
#include "support/faults.h"

#include <QGuiApplication>

using namespace quarvo;
using namespace quarvo::test;
using quarvo::app::MsgButton;

namespace {


class UndoneWork : public ::testing::Test {
protected:
    void SetUp() override {
        db->exec(faultSchema());
        ASSERT_TRUE(f.connect()) << f.boxes().join('\n').toStdString();
        f.browse("T");
        f.boxes();
        f.answerEverything();
    }
    // Runs a command on the SQL tab and answers No to its commit question.
    void runUncommitted(const QString& command) {
        scriptedDialogs().press(MsgButton::No);
        f.m().memoscript->setPlainText(command);
        f.w.click(f.m().Button2);
    }
    std::unique_ptr<TestDatabase> db = TestDatabase::embedded();
    FaultWindow f{*db};
};

class RefusedCommit : public UndoneWork, public ::testing::WithParamInterface<const char*> {};

// The walks post rows through the grid's data set and commit at the end (the
// copy after each row, going on past a refused one).
TEST_P(RefusedCommit, GridShowsWhatTheTransactionHolds) {
    armCommitRefusal(*db);
    writePath(GetParam()).run(f);
    EXPECT_TRUE(f.boxes().contains(refusedCommit()));
    ASSERT_EQ(tableT(*db), initialT());
    EXPECT_EQ(f.gridRows(), f.seenRows());
}

INSTANTIATE_TEST_SUITE_P(Walks, RefusedCommit, ::testing::Values("renumber", "Str Zeros", "Cruzar Campo"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A walk stopped by a refused row leaves rows 1 and 2 posted in the open
// transaction; the operator then undoes it, by the button or by a typed
// ROLLBACK. The grid shows the stored rows, on the row where the walk stopped,
// and the boxes are the usual ones, nothing more.
TEST_F(UndoneWork, RollbackUndoesWhatTheGridShows) {
    struct Case {
        const char* how;
        std::function<void()> rollback;
        QStringList boxes;
    };
    const Case cases[] = {
        {"button", [&] { f.w.click(f.m().SpeedButton11); }, {plain("Rollback Executado")}},
        {"typed",
         [&] {
             f.m().memoscript->setPlainText("ROLLBACK");
             f.w.click(f.m().Button2);
         },
         {"Confirmação: dar Commit na Transacao ? ", plain("Commit Executado")}},
    };
    armRowRefusal(*db, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        f.browse("T");
        writePath("renumber").run(f);
        f.boxes();
        ASSERT_EQ(f.gridRows().mid(0, 2), (QStringList{"1|100|v1|1", "2|101|v2|2"}));
        ASSERT_EQ(f.m().Table.recNo(), 2);

        c.rollback();
        EXPECT_EQ(f.boxes(), c.boxes);
        f.m().PageControl1->setCurrentWidget(f.m().TabArquivo);  // the grid shows the table again
        EXPECT_EQ(f.gridRows(), f.seenRows());
        EXPECT_EQ(f.seenRows().first(), "1|1|v1|1");
        EXPECT_EQ(f.m().Table.recNo(), 2);
        EXPECT_EQ(f.m().Table.fieldByName("ID").asString(), "3");
        // The rows can be written again.
        f.m().Table.moveTo(0);
        f.m().Table.edit();
        f.m().Table.fieldByName("S").setAsString("de novo");
        f.m().Table.post();
        f.w.click(f.m().SpeedButton11);
        f.boxes();
    }
    EXPECT_EQ(tableT(*db), initialT());
}

// The SQL tab's result shows rows as the undone transaction had them: it is
// closed, never run again (the statement may itself change data). The
// browsed table, read before the change, already shows the stored rows and is
// not touched.
TEST_F(UndoneWork, RollbackClosesTheQueryResultThatShowedUndoneRows) {
    const char* queries[] = {"SELECT ID, N FROM T ORDER BY ID", 
                             "EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN "
                             "UPDATE T SET N = 7 WHERE ID = 1 RETURNING N INTO :N; SUSPEND; END"};
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        runUncommitted("UPDATE T SET N = N + 1000");
        f.m().memoscript->setPlainText(query);
        f.w.click(f.m().Button1);
        ASSERT_TRUE(f.m().qryScript.active()) << f.boxes().join('\n').toStdString();
        ASSERT_GT(f.m().dtsScript.rowCount(), 0);
        f.m().Table.moveTo(3);
        f.boxes();

        f.w.click(f.m().SpeedButton11);
        EXPECT_EQ(f.boxes(), QStringList{plain("Rollback Executado")});
        EXPECT_FALSE(f.m().qryScript.active());
        EXPECT_EQ(f.m().dtsScript.rowCount(), 0);
        EXPECT_EQ(f.gridRows(), f.seenRows());
        EXPECT_EQ(f.m().Table.recNo(), 3) << "the browsed table was read again";
    }
    EXPECT_EQ(tableT(*db), initialT());
}

// Reading the table again fails after the rollback went through (here the
// filter divides by a count that another attachment made zero meanwhile):
// the operator is told both, and no undone row stays on show.
TEST_F(UndoneWork, TableThatCannotBeReadAgainIsClosedAndSaysSo) {
    f.m().edtFiltro->setText("ID <= 10 / (SELECT COUNT(*) FROM U)");
    f.w.click(f.m().btnAtiva);
    ASSERT_EQ(f.gridRows().size(), 5);
    ASSERT_TRUE(f.m().Table.allFetched());
    armRowRefusal(*db, 3);
    writePath("renumber").run(f);
    db->exec({"DELETE FROM U"});
    f.boxes();

    f.w.click(f.m().SpeedButton11);
    const QStringList shown = f.boxes();
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_EQ(shown[0], plain("Rollback Executado"));
    EXPECT_TRUE(shown[1].startsWith("Erro de sistema: A transação foi desfeita (rollback), mas a tabela T não pôde "
                                    "ser reaberta"))
        << shown[1].toStdString();
    EXPECT_TRUE(shown[1].contains("divi", Qt::CaseInsensitive)) << shown[1].toStdString();
    EXPECT_FALSE(f.m().Table.active());
    EXPECT_EQ(f.gridRows(), QStringList{});
    EXPECT_EQ(tableT(*db), initialT());
}

// No table shown (never opened, or its name refused): a rollback shows its
// box and nothing else.
TEST_F(UndoneWork, RollbackWithNoTableShown) {
    f.m().Table.close();
    for (const char* name : {"", "NAO_EXISTE"}) {
        SCOPED_TRACE(name);
        if (*name) {
            f.browse(name);
            ASSERT_FALSE(f.m().Table.active());
        }
        f.boxes();
        runUncommitted("UPDATE T SET N = N + 1000");
        f.boxes();
        f.w.click(f.m().SpeedButton11);
        EXPECT_EQ(f.boxes(), QStringList{plain("Rollback Executado")});
        EXPECT_FALSE(f.m().Table.active());
    }
    EXPECT_EQ(tableT(*db), initialT());
}

}  // namespace
