// The program as a desktop program: Qt's own dialogs in Portuguese, file
// patterns that ignore the case of the names, a grid of one line per row with
// widths from the declared sizes, the status line, and the settings file of
// an installed program.

#include "app/dialogs.h"
#include "app/startup.h"
#include "common/routines.h"
#include "support/mainwindow.h"
#include "support/scripteddialogs.h"
#include "support/testdb.h"
#include "support/windowfixture.h"
#include "db/query.h"
#include "db/table.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <unistd.h>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::app::MsgIcon;
using quarvo::test::AppWindows;
using quarvo::test::ConfigFileGuard;
using quarvo::test::DialogRecord;
using quarvo::test::settle;
using quarvo::test::scriptedDialogs;
using quarvo::test::TestDatabase;
using quarvo::test::WindowTest;

namespace {

// Texts are compared without their accelerator marks, so it does not matter which letter a
// translation underlines: "&Sim" and "S&im" both read "Sim".
QString withoutMnemonic(QString text) { return text.remove(QLatin1Char('&')); }

// Runs `act` on the modal dialog of type T once the program's modal loop has
// shown it; fails the test when none comes within a few seconds.
template <class T>
void whenModalShows(std::function<void(T*)> act) {
    // Allocated on the heap because the function returns before the dialog exists. Both ways out
    // of the lambda stop the timer and delete it, so the caller has nothing to release.
    auto* timer = new QTimer;
    // The lambda is not mutable, so its captured copies are const; the count lives behind a
    // pointer to be raised from one tick to the next.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, ticks] {
        // A modal of another type yields null here and counts as a tick without a dialog, so the
        // wait goes on until T shows or the ticks run out.
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before `act` runs, not after: `act` may spin the event loop itself, as the
            // open dialog's test does while it waits for files, and a timer still running would
            // then call `act` a second time on the same dialog.
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (++*ticks > 500) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " showed";
            // A modal left open would keep its caller blocked in its loop and hang the whole run,
            // so whichever one is showing is closed once the failure has been noted.
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        }
    });
    // One tick every 10 ms with a limit of 500 gives up after about 5 seconds. The timer has to be
    // running before the modal call, which does not return until the dialog is answered; callers
    // therefore call this first and open the dialog next.
    timer->start(10);
}

// The real Qt dialogs instead of the scripted ones, for one test.
class RealDialogs {
public:
    // With no provider set the program falls back to Qt's dialogs. The setter hands back the
    // provider it replaced, which is kept, not owned, so that the destructor can put it back for
    // the next test.
    RealDialogs() : previous_(app::setDialogProvider(nullptr)) { app::installTranslations(); }
    ~RealDialogs() { app::setDialogProvider(previous_); }

private:
    app::DialogProvider* previous_;
};

// Label and pattern alternate between the bars, three pairs in all. The patterns are in upper case
// alone, so matching "demo.fdb" depends on how they are turned into Qt's filters.
const QString databaseFilter = QStringLiteral("Banco QDX|*.QDX|Banco Dados GDB|*.GDB|Banco Dados FDB|*.FDB");

}  // namespace

// ---- Qt's own texts ---------------------------------------------------------

TEST(Portuguese, MessageBoxButtonsReadSimAndNao) {
    RealDialogs real;
    QStringList texts;
    // Capturing the locals by reference works because the lambda runs inside the modal call below,
    // while this test's frame is still alive.
    whenModalShows<QMessageBox>([&](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons()) texts << withoutMnemonic(b->text());
        // Clicking No ends the modal loop, and Confirmacao returns false for it.
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(app::Confirmacao(QStringLiteral("Continuar?")));
    // The order of the buttons depends on the platform's style, so the texts are sorted before
    // they are compared.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"Não", "Sim"}));

    // The second callback appends to the same list; without this, the texts of the first box would
    // still be in it.
    texts.clear();
    whenModalShows<QMessageBox>([&](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons()) texts << withoutMnemonic(b->text());
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_TRUE(app::warningOkCancel(QStringLiteral("Apagar?")));
    EXPECT_TRUE(texts.contains("Cancelar")) << texts.join('|').toStdString();
}

// The "...." dialog, as the operator gets it: "Abrir" and "Cancelar", the
// labels in their order without the patterns, and every database file listed
// whatever the case of its name.
TEST(Portuguese, OpenDialogReadsAbrirAndListsDatabasesInEitherCase) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Three names end in the FDB suffix, each in a different case, and must be listed. The other
    // three must not: a longer suffix after .fdb, an unrelated one, and one that belongs to the
    // GDB filter. "demo.fdb" and "DEMO.FDB" can exist side by side only where the file system
    // tells case apart.
    for (const char* name : {"demo.fdb", "DEMO.FDB", "Outro.Fdb", "demo.fdb.bak", "notas.txt", "velho.gdb"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    RealDialogs real;
    QString accept, reject;
    QStringList filterLabels, listed;
    whenModalShows<QFileDialog>([&](QFileDialog* dlg) {
        auto* buttons = dlg->findChild<QDialogButtonBox*>();
        if (buttons) {
            // A missing Open button leaves an empty text, which fails the comparison with "Abrir"
            // at the end instead of crashing inside the dialog's loop.
            accept = withoutMnemonic(buttons->button(QDialogButtonBox::Open)
                                         ? buttons->button(QDialogButtonBox::Open)->text()
                                         : QString());
            reject = withoutMnemonic(buttons->button(QDialogButtonBox::Cancel)->text());
        }
        // Looked up by the object name that Qt's own widget dialog gives it. If it is not found
        // the loop does not run, and the empty label list fails the comparison below.
        auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; types && i < types->count(); ++i) filterLabels << types->itemText(i);
        // Index 2 is the third pair of the filter, the FDB one; value() gives an empty string
        // rather than asserting if there are fewer filters.
        dlg->selectNameFilter(dlg->nameFilters().value(2));
        auto* view = dlg->findChild<QListView*>(QStringLiteral("listView"));
        // Reads the rows under the view's root, which is the folder on show. It uses `view`
        // unchecked, so it may be called only inside the null check below.
        auto names = [&] {
            QStringList out;
            QAbstractItemModel* model = view->model();
            for (int r = 0; r < model->rowCount(view->rootIndex()); ++r)
                out << model->index(r, 0, view->rootIndex()).data().toString();
            out.sort();
            return out;
        };
        // The file model fills in from a background thread, so the wait runs the event loop until
        // three names have arrived or five seconds have passed. Running out of time is not
        // reported here; the comparison of the listed names catches it.
        if (view) {
            (void)QTest::qWaitFor([&] { return names().size() >= 3; }, 5000);
            listed = names();
        }
        dlg->reject();
    });
    app::FileDialog dialog;
    dialog.filter = databaseFilter;
    dialog.initialDir = dir.path();
    EXPECT_FALSE(dialog.execute());
    EXPECT_EQ(accept, "Abrir");
    EXPECT_EQ(reject, "Cancelar");
    EXPECT_EQ(filterLabels, (QStringList{"Banco QDX", "Banco Dados GDB", "Banco Dados FDB"}));
    // The sort goes by character code, capitals before small letters, hence "DEMO.FDB",
    // "Outro.Fdb", "demo.fdb".
    EXPECT_EQ(listed, (QStringList{"DEMO.FDB", "Outro.Fdb", "demo.fdb"}));
}

// ---- file patterns ----------------------------------------------------------

TEST(FilePatterns, EachDatabasePatternMatchesBothCasesKeepingLabelsAndOrder) {
    ConfigFileGuard config;
    AppWindows w;
    w.show();
    // The answer is queued before the click because the dialog is answered while the click is
    // still being handled; the record it leaves holds the filter that the program passed.
    scriptedDialogs().cancelFile();
    w.click("SpeedButton6");
    const QList<DialogRecord> shown = scriptedDialogs().take();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].filter, databaseFilter);

    // The second argument asks for patterns that match either case. The last check of this test
    // leaves it out and gets the pattern back unchanged.
    const QStringList filters = app::qtNameFilters(shown[0].filter, true).split(QStringLiteral(";;"));
    ASSERT_EQ(filters.size(), 3);
    // Splits a filter such as "Label (p1 p2)" into the label and what stands in the parentheses,
    // where blanks separate the patterns.
    const QRegularExpression form(QStringLiteral("^(.*) \\((.*)\\)$"));
    struct Case {
        const char* label;
        QStringList match, miss;
    };
    const Case cases[] = {
        {"Banco QDX", {"dados.qdx", "DADOS.QDX", "Dados.Qdx"}, {"dados.fdb", "dados.qdx.old"}},
        {"Banco Dados GDB", {"velho.gdb", "VELHO.GDB", "Velho.gDb"}, {"velho.fdb", "velho.gd"}},
        {"Banco Dados FDB", {"demo.fdb", "DEMO.FDB", "Demo.Fdb"}, {"demo.gdb", "demo.fdb.bak", "demofdb"}},
    };
    for (int i = 0; i < 3; ++i) {
        const auto m = form.match(filters[i]);
        ASSERT_TRUE(m.hasMatch()) << filters[i].toStdString();
        EXPECT_EQ(m.captured(1), QString::fromLatin1(cases[i].label));
        const QStringList patterns = m.captured(2).split(' ');
        // A name counts when a single pattern accepts it under both tests. QDir::match ignores
        // case, so alone it would take "DEMO.FDB" for a plain "*.fdb"; the case-sensitive wildcard
        // is what proves that the pattern itself covers both cases.
        auto matches = [&](const QString& name) {
            for (const QString& p : patterns)
                if (QDir::match(p, name) &&
                    QRegularExpression::fromWildcard(p, Qt::CaseSensitive).match(name).hasMatch())
                    return true;
            return false;
        };
        for (const QString& name : cases[i].match) EXPECT_TRUE(matches(name)) << name.toStdString();
        // The misses probe the edges of the pattern: "demofdb" has no dot, "velho.gd" is one
        // letter short and "demo.fdb.bak" goes on after the suffix.
        for (const QString& name : cases[i].miss) EXPECT_FALSE(matches(name)) << name.toStdString();
    }
    // The save dialog takes its suffix from the pattern, which stays as given.
    EXPECT_EQ(app::qtNameFilters(QStringLiteral("Microsoft Excel|*.xlsx")), "Microsoft Excel (*.xlsx)");
}

// ---- the grid ---------------------------------------------------------------

class Grid : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Row 1 fills the declared sizes: five letters for VARCHAR(5), and 18 digits with a sign
        // for NUMERIC(18,2). Row 2 has a text long enough to wrap and a NULL blob. Row 3 is NULL
        // everywhere but in ID.
        db.exec(QStringList{
            "CREATE TABLE LARGURAS (ID SMALLINT, CODIGO VARCHAR(5), NOME VARCHAR(30), "
            "TITULO_BEM_MAIS_LONGO_QUE_DADO SMALLINT, TEXTO VARCHAR(2000), VALOR DOUBLE PRECISION, "
            "QUANDO TIMESTAMP, PRECO NUMERIC(18,2), FOTO BLOB SUB_TYPE 0, OK BOOLEAN)",
            "INSERT INTO LARGURAS VALUES (1, 'ABCDE', 'Maria', 1, 'curto', -123456.789012345, "
            "'2024-02-01 10:11:12', -1234567890123456.78, 'x', TRUE)",
            "INSERT INTO LARGURAS VALUES (2, 'XY', 'José', 2, 'longo longo longo longo longo longo', 0.5, "
            "'2024-12-31 23:59:59', 1, NULL, FALSE)",
            "INSERT INTO LARGURAS VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
        });
        connect();
        browse(QStringLiteral("LARGURAS"));
        settle();
    }

    int width(int column) const { return m.DBDados->columnWidth(column); }
    QString text(int row, int column) const {
        return m.DBDados->model()->index(row, column).data().toString();
    }
    // Whether the cell's text shows whole in its column.
    bool fits(int row, int column) const {
        // Six pixels are asked for on top of the text's own width, so a text of 40 pixels needs a
        // column of at least 46.
        return m.DBDados->fontMetrics().horizontalAdvance(text(row, column)) + 6 <= width(column);
    }
};

// Column indexes in the order of the CREATE TABLE above, from 0 for ID to 9 for OK. A column added
// or moved there has to be added or moved here too.
enum { cId, cCodigo, cNome, cTitulo, cTexto, cValor, cQuando, cPreco, cFoto, cOk };

TEST_F(Grid, EveryRowIsOneLineHigh) {
    QTableView* grid = m.DBDados;
    ASSERT_EQ(grid->model()->rowCount(), 3);
    EXPECT_FALSE(grid->wordWrap());
    // The bounds come from the font, not from fixed pixels: with a line spacing of 15 a row may be
    // 15 to 29 high, and a second line of text would need 30.
    const int line = grid->fontMetrics().lineSpacing();
    for (int r = 0; r < 3; ++r) {
        EXPECT_GE(grid->rowHeight(r), line) << r;
        EXPECT_LT(grid->rowHeight(r), 2 * line) << r;
    }
    // Asking the view to fit the rows to their contents changes nothing.
    grid->resizeRowsToContents();
    for (int r = 0; r < 3; ++r) EXPECT_LT(grid->rowHeight(r), 2 * line) << r;
}

TEST_F(Grid, WidthsComeFromTheDeclaredSizesAndTitlesCapped) {
    // Titles are drawn in the header's font, which may differ from the cells', so they are
    // measured with the header's metrics.
    const QFontMetrics titles = m.DBDados->horizontalHeader()->fontMetrics();
    EXPECT_LT(width(cCodigo), width(cNome));
    EXPECT_GE(width(cTitulo), titles.horizontalAdvance(QStringLiteral("TITULO_BEM_MAIS_LONGO_QUE_DADO")));
    // ID and the long-titled column are both SMALLINT, so the difference in width can come only
    // from the title.
    EXPECT_LT(width(cId), width(cTitulo));
    // VARCHAR(2000) is capped: wider than 30 characters' column, but far from its size.
    EXPECT_GT(width(cTexto), width(cNome));
    // The limit is 60 average characters, where the declared size would ask for 2000.
    EXPECT_LT(width(cTexto), 60 * m.DBDados->fontMetrics().averageCharWidth());
    // Values of the declared size show whole: the widest number, date and time, and the marks.
    for (int c : {cCodigo, cValor, cQuando, cPreco, cFoto, cOk})
        for (int r = 0; r < 3; ++r) EXPECT_TRUE(fits(r, c)) << r << "," << c << " " << text(r, c).toStdString();
    // The case of the mark tells the two apart: row 1 holds a blob and reads "(BLOB)", row 2 holds
    // NULL and reads "(Blob)".
    EXPECT_EQ(text(0, cFoto), "(BLOB)");
    EXPECT_EQ(text(1, cFoto), "(Blob)");
    // Numbers to the right, the rest as the style has it.
    QAbstractItemModel* model = m.DBDados->model();
    // The mask drops the vertical bits, so a model that also centres its numbers vertically still
    // passes.
    for (int c : {cId, cValor, cPreco})
        EXPECT_EQ(model->index(0, c).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
                  Qt::AlignRight)
            << c;
    // An invalid variant means that the model gives no alignment and leaves the choice to the
    // style.
    EXPECT_FALSE(model->index(0, cNome).data(Qt::TextAlignmentRole).isValid());

    // A reopen (here by a sort) sets the widths again.
    m.DBDados->setColumnWidth(cCodigo, 400);
    m.EDToRDEM->setText(QStringLiteral("ID DESC"));
    w.click("Ordem");
    settle();
    EXPECT_LT(width(cCodigo), width(cNome));
}

// ---- the settings file of an installed program ------------------------------

namespace {

// The program's folder is not writable for the rest of the scope: root runs
// as nobody (root may write anywhere), anyone else has the folder made
// read-only.
class ProgramFolderReadOnly {
public:
    ProgramFolderReadOnly() : folder_(PastaAplicacao()) {
        if (::geteuid() == 0) {
            // Only the effective user changes. The process keeps root as its real user, and that
            // is what lets the destructor go back to 0.
            asNobody_ = ::seteuid(65534) == 0;
        } else {
            // Read before the change, since the destructor restores exactly these permissions.
            permissions_ = QFile::permissions(folder_);
            changed_ = QFile::setPermissions(folder_, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        }
    }
    ~ProgramFolderReadOnly() {
        if (asNobody_ && ::seteuid(0) != 0) std::abort();  // nothing after this may run as nobody
        if (changed_) QFile::setPermissions(folder_, permissions_);
    }
    // False when neither way worked, for instance when the user does not own the folder. A test
    // has to check this first, or it would run against a folder that is still writable.
    bool active() const { return asNobody_ || changed_; }

private:
    QString folder_;
    bool asNobody_ = false;
    bool changed_ = false;
    QFile::Permissions permissions_;
};

class EnvGuard {
public:
    // The name is kept as a pointer and not copied, so it must outlive the guard; the string
    // literals used here do.
    EnvGuard(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
        // qgetenv returns an empty array both for an unset variable and for an empty one, so
        // `had_` is what tells the destructor whether to set the variable again or to remove it.
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    ~EnvGuard() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// A file that cannot be opened gives a marker text, so a missing file does not compare equal to an
// empty one.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

}  // namespace

TEST(SettingsFile, ABuildTreeKeepsItBesideTheProgramAnInstallInTheConfigFolder) {
    QTemporaryDir config;
    // Points the configuration folder at a temporary one, so the expected path is known and the
    // user's real settings stay out of the test.
    EnvGuard xdg("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    ASSERT_TRUE(folderWritable(PastaAplicacao()));
    EXPECT_EQ(settingsFolder(PastaAplicacao()), PastaAplicacao());

    // Installed with its desktop entry, in a prefix that the user (root) may write.
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("bin")) && QDir().mkpath(prefix.filePath("share/applications")));
    const QString bin = prefix.filePath("bin") + "/";
    // Without a desktop entry in the prefix, a writable program folder is its own settings folder.
    EXPECT_EQ(settingsFolder(bin), bin);
    // An empty file is enough. It lies in share/applications beside bin, and its presence alone
    // changes the answer from the program's folder to the configuration folder, although bin can
    // still be written.
    QFile entry(prefix.filePath("share/applications/org.quarvo.Quarvo.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.close();
    EXPECT_EQ(settingsFolder(bin), config.path() + "/quarvo/");
}

TEST(SettingsFile, AnInstalledProgramReadsAndWritesItInTheUsersConfigFolder) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Whoever the test runs as must be able to make the folder inside.
    QFile::setPermissions(home.path(), QFile::Permissions(0x7777));
    const QString programCopy = PastaAplicacao() + "Config.txt";
    const QByteArray programBefore = contents(programCopy);

    // Declared outside the block below, so the windows are destroyed after the guards have
    // restored the user, the permissions and the environment.
    AppWindows w;
    {
        EnvGuard xdg("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/cfg"));
        ProgramFolderReadOnly readOnly;
        ASSERT_TRUE(readOnly.active());
        // Checks that the program's own test sees the folder as read-only too, since
        // settingsFolder has to choose the configuration folder here without a desktop entry.
        ASSERT_FALSE(folderWritable(PastaAplicacao()));
        const QString expected = home.path() + "/cfg/quarvo/Config.txt";
        EXPECT_EQ(settingsFolder(PastaAplicacao()) + "Config.txt", expected);

        // Made after the switch of user, so the folder belongs to whoever will write the settings
        // in it.
        ASSERT_TRUE(QDir().mkpath(home.path() + "/cfg/quarvo"));
        {
            // The inner scope closes the file, and so flushes it, before the window reads it.
            QFile f(expected);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("servidor-salvo:\r\nsegunda linha\r\n");
        }
        w.show();
        // The first line fills the server box, without its line end; the second line does not show
        // there.
        EXPECT_EQ(w.main().edtServer->text(), "servidor-salvo:");
        w.main().edtServer->setText(QStringLiteral("outro:"));
        w.main().close();
        settle();
        // Closing rewrites the file as a whole: the second line is gone, and what remains is the
        // new text with CR LF.
        EXPECT_EQ(contents(expected), QByteArray("outro:\r\n"));
        EXPECT_TRUE(scriptedDialogs().records().isEmpty()) << "the close reported a failure";

        // Made when missing, folder and all.
        ASSERT_TRUE(QDir(home.path() + "/cfg").removeRecursively());
        // Called directly because the window was already closed above. The server box still holds
        // "outro:", so the same contents are expected in the folder made anew.
        w.main().FormClose();
        EXPECT_EQ(contents(expected), QByteArray("outro:\r\n"));

        // Without XDG_CONFIG_HOME: ~/.config/quarvo/.
        qunsetenv("XDG_CONFIG_HOME");
        // HOME is redirected so that the fallback path falls inside the temporary folder. The
        // variable unset just above needs no guard of its own: `xdg` still holds its value from
        // before this block and puts it back.
        EnvGuard homeVar("HOME", QFile::encodeName(home.path()));
        EXPECT_EQ(settingsFolder(PastaAplicacao()), home.path() + "/.config/quarvo/");
    }
    // Compared after the block, with the original user and permissions back in force. If the file
    // was missing both times, both sides hold the marker text and still match.
    EXPECT_EQ(contents(programCopy), programBefore) << "the program's own folder was written";
}

// ---- the status line --------------------------------------------------------

class Status : public WindowTest {
protected:
    // Does not connect, so that a test can look at the disconnected state first; the tests connect
    // for themselves.
    void SetUp() override {
        WindowTest::SetUp();
        // 300 rows are more than the grid reads on opening, which the tests need to tell rows read
        // so far from a complete count.
        db.exec(QStringList{
            "CREATE TABLE ITENS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(10))",
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 300) DO BEGIN "
            "INSERT INTO ITENS VALUES (:I, 'n' || :I); I = I + 1; END END",
        });
    }

    QString conexao() const { return m.lblStatusConexao->text(); }
    QString tabela() const { return m.lblStatusTabela->text(); }
    QString filtro() const { return m.lblStatusFiltro->text(); }
    QString pendente() const { return m.lblStatusPendente->text(); }

    void open() {
        browse(QStringLiteral("ITENS"));
        settle();
    }
    // "Execute Comando SQL", answering the commit question with No.
    void command(const QString& sql) {
        // The No is queued before the click, since the question comes up while the click is being
        // handled. Declining the commit leaves the statement's change open in the transaction,
        // which is the state that the pending label reports.
        m.memoscript->setPlainText(sql);
        scriptedDialogs().press(MsgButton::No);
        w.click("Button2");
        settle();
    }

    const QString pending = QStringLiteral("alterações não confirmadas");
};

TEST_F(Status, ShowsTheConnectionTheTableItsRowsReadAndTheFilterAndOrder) {
    ASSERT_TRUE(m.sbStatus->isVisible());
    EXPECT_EQ(conexao(), "Desconectado");
    EXPECT_EQ(tabela(), "Nenhuma tabela aberta");
    EXPECT_EQ(filtro(), "Sem filtro");
    EXPECT_EQ(pendente(), "");

    connect();
    // The engine the attachment reached, beside it.
    EXPECT_TRUE(conexao().startsWith("Embarcado: " + db.database() + " (Firebird 3.")) << conexao().toStdString();
    EXPECT_TRUE(conexao().endsWith(")"));

    open();
    // How many rows the opening reads is taken from the table and not written down as a number;
    // the test needs it merely to be below 300, or the wording for a partial read would not be
    // seen.
    const int64_t read = m.Table.fetchedCount();
    ASSERT_LT(read, 300);
    EXPECT_EQ(tabela(), QStringLiteral("Tabela ITENS: %1 registros lidos").arg(read));
    // The grid scrolling to the end reads the rest.
    QAbstractItemModel* model = m.DBDados->model();
    while (model->canFetchMore({})) model->fetchMore({});
    settle();
    EXPECT_EQ(tabela(), "Tabela ITENS: 300 registros, todos lidos");

    m.edtFiltro->setText(QStringLiteral("ID > 250"));
    w.click("btnAtiva");
    settle();
    EXPECT_EQ(filtro(), "Filtro: ID > 250");
    // IDs 251 to 300 make 50 rows, and they are reported as all read without any scrolling.
    EXPECT_EQ(tabela(), "Tabela ITENS: 50 registros, todos lidos");

    m.EDToRDEM->setText(QStringLiteral("ID DESC"));
    w.click("Ordem");
    settle();
    EXPECT_EQ(filtro(), "Filtro: ID > 250  |  Ordem: ID DESC");

    w.click("btnDesativa");
    settle();
    // Switching the filter off leaves the order in force, so the label loses its first part only.
    EXPECT_EQ(filtro(), "Ordem: ID DESC");
    EXPECT_TRUE(tabela().startsWith("Tabela ITENS: ")) << tabela().toStdString();
    // Back to 300 rows, the reopened table is again read in part, so the wording for a complete
    // read must be gone.
    EXPECT_FALSE(tabela().contains("todos"));
    // A walk reads every row ("Conta Registros").
    w.click("SpeedButton3");
    settle();
    EXPECT_EQ(tabela(), "Tabela ITENS: 300 registros, todos lidos");

    w.click("btncon");  // "Desconectar"
    EXPECT_EQ(conexao(), "Desconectado");
    EXPECT_EQ(tabela(), "Nenhuma tabela aberta");
    EXPECT_EQ(scriptedDialogs().records().size(), 0) << quarvo::test::describe(scriptedDialogs().records().value(0)).toStdString();
}

TEST_F(Status, ShowsUncommittedChangesUntilACommitOrRollbackSettlesThem) {
    connect();
    open();
    EXPECT_EQ(pendente(), "");

    // A query changes nothing.
    m.memoscript->setPlainText(QStringLiteral("SELECT * FROM ITENS WHERE ID < 5"));
    w.click("Button1");
    settle();
    EXPECT_EQ(pendente(), "");

    command(QStringLiteral("UPDATE ITENS SET NOME = 'x' WHERE ID = 1"));
    EXPECT_EQ(pendente(), pending);
    // Answers the message that follows the commit, and is queued before the click that brings it
    // up.
    scriptedDialogs().press(MsgButton::Ok);  // "Commit Executado"
    w.click("SpeedButton9");
    EXPECT_EQ(pendente(), "");

    command(QStringLiteral("DELETE FROM ITENS WHERE ID = 2"));
    EXPECT_EQ(pendente(), pending);
    scriptedDialogs().press(MsgButton::Ok);  // "Rollback Executado"
    w.click("SpeedButton11");
    EXPECT_EQ(pendente(), "");
    // All 300 rows are there, so the rollback brought row 2 back and did not merely clear the
    // label.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ITENS"), "300");

    // A COMMIT run as a statement settles it too.
    command(QStringLiteral("UPDATE ITENS SET NOME = 'y' WHERE ID = 3"));
    EXPECT_EQ(pendente(), pending);
    command(QStringLiteral("COMMIT"));
    EXPECT_EQ(pendente(), "");
    EXPECT_EQ(db.scalar("SELECT NOME FROM ITENS WHERE ID = 3"), "y");

    // So does a commit the program issues itself: "Processar" on "Grava Campo".
    command(QStringLiteral("UPDATE ITENS SET NOME = 'w' WHERE ID = 4"));
    EXPECT_EQ(pendente(), pending);
    m.edtCampo->setText(QStringLiteral("NOME"));
    m.edtValor->setText(QStringLiteral("todos"));
    w.click("btnProcessar");
    settle();
    EXPECT_EQ(pendente(), "");
    // The count covers every row, row 4 included, whose pending 'w' was overwritten by the same
    // run.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ITENS WHERE NOME = 'todos'"), "300");
}

TEST_F(Status, AScriptRunCommitsItsLines) {
    connect();
    // Left uncommitted on purpose: the label can become empty below only if the script's run also
    // settles the change made before it.
    command(QStringLiteral("UPDATE ITENS SET NOME = 'a' WHERE ID = 1"));
    ASSERT_EQ(pendente(), pending);
    const QString script = QDir(db.folder()).filePath(QStringLiteral("script.sql"));
    {
        // The scope closes the file before the program opens it.
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("UPDATE ITENS SET NOME = 'b' WHERE ID = 2\r\n");
    }
    m.edtEnd->setText(script);
    scriptedDialogs().press(MsgButton::Ok);  // "Processo Concluido"
    w.click("Button3");
    settle();
    EXPECT_EQ(pendente(), "");
    EXPECT_EQ(db.scalar("SELECT NOME FROM ITENS WHERE ID = 2"), "b");
}

TEST_F(Status, NamesTheServerOfAServerConnection) {
    REQUIRE_TEST_SERVER();
    const QString database = quarvo::test::serverDatabase();
    // Queued before the click, because connecting to a server asks for the password during it.
    scriptedDialogs().typePassword(quarvo::test::testServerPassword());
    m.edtAlias->setText(database);
    w.click("btncon");
    ASSERT_TRUE(m.dtbSuporte.connected());
    EXPECT_TRUE(conexao().startsWith("Servidor: " + database + " (Firebird 3.")) << conexao().toStdString();
}

// The data-access layer's flag that the status line shows, for each kind of work.
TEST(PendingChanges, SetByWorkThatMayChangeDataAndClearedByEveryEnd) {
    TestDatabase db;
    db.exec(QStringList{"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)",
                        "INSERT INTO T VALUES (1, 10)"});
    db::Connection conn;
    conn.setDatabase(db.path());
    // A connection that was never opened already answers, with false.
    EXPECT_FALSE(conn.hasPendingChanges());
    conn.open();
    db::Query q(conn);
    db::Table t(conn);
    t.setTableName(QStringLiteral("T"));

    using Step = std::function<void()>;
    // These helpers run nothing yet; they return the step for the loop to call later. The text is
    // captured by value because the parameter is gone by then, while `q` is shared by reference
    // among the steps.
    auto run = [&](const QString& sql) { return Step([&q, sql] { q.setSql(sql); q.execSql(); }); };
    auto query = [&](const QString& sql) { return Step([&q, sql] { q.setSql(sql); q.open(); q.close(); }); };
    auto prepared = [&](const QString& sql) {
        // Prepares explicitly before executing, so that the flag is also checked on that path.
        return Step([&q, sql] { q.setSql(sql); q.prepare(); q.execSql(); });
    };
    struct Case {
        const char* what;
        Step step;
        bool pending;
    };
    // The steps share one connection and run in this order, each starting from what the last one
    // left. The rollback removes the inserted row 2, so the later UPDATE on ID 2 matches no row
    // and is still expected to set the flag: it tells that data may have changed, not that it did.
    // Moving or removing a step can alter what the following ones prove.
    const Case cases[] = {
        {"a query", query("SELECT * FROM T"), false},
        {"an UPDATE", run("UPDATE T SET V = 11"), true},
        {"commit", [&] { conn.commit(); }, false},
        {"a prepared INSERT", prepared("INSERT INTO T VALUES (2, 20)"), true},
        {"rollback", [&] { conn.rollback(); }, false},
        {"a post", [&] { t.open(); t.edit(); t.fieldByName("V").setAsInteger(12); t.post(); }, true},
        {"rollback with the table open", [&] { conn.rollback(); }, false},
        {"an UPDATE with the table open", run("UPDATE T SET V = 13 WHERE ID = 2"), true},
        {"COMMIT as a statement", [&] { t.close(); run("COMMIT")(); }, false},
        {"a DDL statement", run("CREATE TABLE U (ID INTEGER)"), true},
        {"close", [&] { conn.close(); }, false},
    };
    for (const Case& c : cases) {
        c.step();
        EXPECT_EQ(conn.hasPendingChanges(), c.pending) << "after " << c.what;
    }
}
