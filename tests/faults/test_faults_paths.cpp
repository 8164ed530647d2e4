// Every path that changes data, through the real window on the embedded
// engine, against a commit that the database refuses and a row that it
// refuses part-way; the database is read back by another connection. The
// replay's refused commits also through the loopback server, where its lines
// go several to a round trip.

#include "support/windowfixture.h"
#include "support/faults.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <unistd.h>

using namespace quarvo;
using namespace quarvo::test;

namespace {

enum class Fault { CommitRefused, RowRefused };

const QString concluido = "Aviso: Processo Concluido...";
const QString commitQuestion = "Confirmação: dar Commit na Transacao ? ";
// The refused row's report: the application-wide handler with the trigger's text.
const QString rowError = "Erro de sistema: *linha 3 recusada";

// What a path leaves after a fault: the boxes in order (a '*' in an expected
// box stands for any text), the IDs of T whose change is committed, and
// whether U was emptied.
struct Outcome {
    QStringList boxes;
    QList<int> committed;
    bool uEmptied = false;
};

Outcome expected(const QString& path, Fault fault) {
    const QString r = refusedCommit();
    const QString done = plain("Commit Executado");
    if (fault == Fault::CommitRefused) {
        // Undone and reported at every refused commit; the copy commits row by row.
        if (path == "Cruzar Campo") return {{r, r, r, r, r}, {}};
        if (path == "Eliminar Registros Filtrados") return {{eliminar, certeza, r}, {}};
        if (path == "Empty na Tabela") return {{emptyNaTabela, certeza, r}, {}};
        if (path == "Empty todas tabelas") return {{emptyTodas, certeza, r, r, concluido}, {}};
        if (path == "text panel Confirma" || path == "grid edit") return {{r, done}, {}};
        if (path == "grid delete") return {{excluir, r, done}, {}};
        if (path == "Execute Comando SQL") return {{commitQuestion, r, done}, {}};
        if (path == "script runner")
            return {{r + "\n\nNenhuma linha do script foi confirmada (commit). Só as linhas 1 a 5 foram desfeitas. "
                          "Para refazer o que foi desfeito, execute de novo as linhas 1 a 5 do arquivo.",
                     plain("Processo Concluido")},
                    {}};
        return {{r}, {}};
    }
    // Row 3 refused: a statement fails whole; a walk stops at the row (the
    // copy keeps the rows it committed before it); the script runner lists
    // the line and goes on.
    if (path == "Cruzar Campo") return {{rowError}, {1, 2}};
    if (path == "Eliminar Registros Filtrados") return {{eliminar, certeza, rowError}, {}};
    if (path == "Empty na Tabela") return {{emptyNaTabela, certeza, rowError}, {}};
    if (path == "Empty todas tabelas") return {{emptyTodas, certeza, rowError}, {}};
    if (path == "text panel Confirma") return {{rowError, done}, {}};
    // The refused row stays in edit: the commit button posts it again first,
    // is refused the same way, and does not commit.
    if (path == "grid edit") return {{rowError, rowError}, {}};
    if (path == "grid delete") return {{excluir, rowError, done}, {}};
    if (path == "script runner") return {{plain("Processo Concluido")}, {1, 2, 4, 5}};
    return {{rowError}, {}};
}

bool matches(const QString& box, const QString& pattern) {
    const qsizetype star = pattern.indexOf(u'*');
    if (star < 0) return box == pattern;
    return box.startsWith(pattern.left(star)) && box.contains(pattern.mid(star + 1));
}

struct Case {
    int path;
    Fault fault;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = writePaths()[info.param.path].name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + (info.param.fault == Fault::CommitRefused ? "_commit_refused" : "_row_refused");
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (int p = 0; p < writePaths().size(); ++p)
        for (Fault f : {Fault::CommitRefused, Fault::RowRefused}) cases.push_back({p, f});
    return cases;
}

class WritePathFaults : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        db->exec(faultSchema());
        ASSERT_TRUE(f.connect()) << f.boxes().join('\n').toStdString();
        f.browse("T");
        ASSERT_TRUE(f.m().Table.active()) << f.boxes().join('\n').toStdString();
        f.boxes();
        f.answerEverything();
    }

    std::unique_ptr<TestDatabase> db = TestDatabase::embedded();
    FaultWindow f{*db};
};

TEST_P(WritePathFaults, DatabaseHoldsWhatTheOperatorWasTold) {
    const WritePath& path = writePaths()[GetParam().path];
    const Fault fault = GetParam().fault;
    if (fault == Fault::CommitRefused)
        armCommitRefusal(*db);
    else
        armRowRefusal(*db, 3);

    path.run(f);

    const Outcome want = expected(path.name, fault);
    const QStringList shown = f.boxes();
    bool same = shown.size() == want.boxes.size();
    for (qsizetype i = 0; same && i < shown.size(); ++i) same = matches(shown[i], want.boxes[i]);
    EXPECT_TRUE(same) << "shown:\n  " << shown.join("\n  ").toStdString() << "\nexpected:\n  "
                      << want.boxes.join("\n  ").toStdString();
    EXPECT_EQ(tableT(*db), expectedT(path, want.committed));
    EXPECT_EQ(tableU(*db), want.uEmptied ? QStringList{} : initialU());
    if (QString(path.name) == "script runner" && fault == Fault::RowRefused) {
        EXPECT_EQ(f.m().memo->toPlainText(), "UPDATE T SET N = N + 1000 WHERE ID = 3");
    }

    // The window stays usable: with the fault gone, the same path does its
    // whole work (a rollback first drops what a stopped walk left pending).
    db->exec({"DELETE FROM FALHA"});
    f.w.click(f.m().SpeedButton11);
    f.browse("T");
    f.boxes();
    const QStringList before = tableT(*db);
    path.run(f);
    f.boxes();
    EXPECT_EQ(tableT(*db), expectedT(path, path.reaches, before)) << "after the fault was removed";
}

INSTANTIATE_TEST_SUITE_P(Matrix, WritePathFaults, ::testing::ValuesIn(allCases()), caseName);

// A replay commits every 500 lines, so a refused commit undoes only the lines
// since the commit point before it: its box says which lines the database
// keeps and which to run again. Inserts into U leave a commit alone; an
// update of T gets it refused.
struct ReplayCase {
    const char* name;
    QStringList script;    // one entry per line
    bool pendingBefore;    // the window's transaction holds an insert into U first
    QString detail;        // what follows the refusal's own message
    QStringList u;         // U as committed afterwards
};

QStringList linesOf(int from, int to, const QString& pattern) {
    QStringList out;
    for (int i = from; i <= to; ++i) out << pattern.arg(i);
    return out;
}

QStringList idsU(int from, int to) { return linesOf(from, to, "%1"); }

QList<ReplayCase> replayCases() {
    const QString insertU = "INSERT INTO U VALUES (%1)";
    const QString updateT = "UPDATE T SET N = N + 1 WHERE ID = 1 OR %1 = 0";
    return {
        {"refused at a commit point, the run goes on",
         linesOf(1001, 1500, insertU) + linesOf(1, 500, updateT) + linesOf(2001, 2100, insertU), false,
         "As linhas até a linha 500 foram confirmadas (commit) e permanecem no banco. Só as linhas 501 a 1.000 "
         "foram desfeitas. O script continua a partir da linha 1.001; para refazer o que foi desfeito, execute de "
         "novo as linhas 501 a 1.000 do arquivo.",
         QStringList{"1", "2"} + idsU(1001, 1500) + idsU(2001, 2100)},
        {"refused at the end, after an earlier refusal",
         linesOf(1001, 1500, insertU) + linesOf(1, 500, updateT) + linesOf(2001, 2500, insertU) +
             linesOf(1, 3, updateT),
         false, "",  // two refusals: checked below
         QStringList{"1", "2"} + idsU(1001, 1500) + idsU(2001, 2500)},
        {"first commit refused, work pending before the run",
         linesOf(1, 3, updateT), true,
         "Nenhuma linha do script foi confirmada (commit). Só as linhas 1 a 3 foram desfeitas, com as alterações "
         "que já estavam pendentes antes do script. Para refazer o que foi desfeito, execute de novo as linhas 1 a 3 "
         "do arquivo.",
         initialU()},
    };
}

void replayRefusedCommit(const std::function<std::unique_ptr<TestDatabase>()>& newDatabase) {
    for (const ReplayCase& c : replayCases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TestDatabase> db = newDatabase();
        db->exec(faultSchema());
        FaultWindow f(*db);
        ASSERT_TRUE(f.connect()) << f.boxes().join('\n').toStdString();
        f.answerEverything();
        if (c.pendingBefore) {
            f.m().memoscript->setPlainText("INSERT INTO U VALUES (99)");
            scriptedDialogs().press(app::MsgButton::No);  // no commit
            f.w.click(f.m().Button2);
        }
        f.boxes();
        armCommitRefusal(*db);

        const QString path = QDir::temp().filePath(QStringLiteral("quarvo-replay-%1.sql").arg(getpid()));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write((c.script.join('\n') + '\n').toUtf8());
        }
        f.m().edtEnd->setText(path);
        f.w.click(f.m().Button3);
        QFile::remove(path);

        QStringList want;
        if (c.detail.isEmpty()) {
            want << refusedCommit() + "\n\nAs linhas até a linha 500 foram confirmadas (commit) e permanecem no banco. "
                                      "Só as linhas 501 a 1.000 foram desfeitas. O script continua a partir da linha "
                                      "1.001; para refazer o que foi desfeito, execute de novo as linhas 501 a 1.000 "
                                      "do arquivo."
                 << refusedCommit() + "\n\nAs linhas até a linha 1.500 foram confirmadas (commit) e permanecem no "
                                      "banco (exceto as linhas 501 a 1.000, desfeitas por commit recusado). Só as "
                                      "linhas 1.501 a 1.503 foram desfeitas. Para refazer o que foi desfeito, execute "
                                      "de novo as linhas 1.501 a 1.503 do arquivo.";
        } else {
            want << refusedCommit() + "\n\n" + c.detail;
        }
        want << plain("Processo Concluido");
        EXPECT_EQ(f.boxes(), want);
        EXPECT_EQ(tableT(*db), initialT());
        EXPECT_EQ(tableU(*db), c.u);
    }
}

TEST(ReplayRefusedCommit, BoxSaysWhichLinesStayAndWhichToRunAgain) {
    replayRefusedCommit([] { return TestDatabase::embedded(); });
}

// Through a server the lines go several to a round trip: the commit points
// and the counts stay those of the file's lines.
using ReplayRefusedCommitOnServer = OnEachServer;

TEST_P(ReplayRefusedCommitOnServer, ThroughTheServerToo) {
    REQUIRE_TEST_SERVER_OF(target());
    replayRefusedCommit([this] { return TestDatabase::onServer(serverDatabase(target()), testServerPassword(target())); });
}

INSTANTIATE_TEST_SUITE_P(Servers, ReplayRefusedCommitOnServer, serverTargets(), serverTargetParamName);

}  // namespace
