// The two export buttons through the real main window, on real databases.
// Every workbook written is read back by an independent reader (openpyxl of
// the system's Python), which reports each cell's value and kind.

#include "support/mainwindow.h"
#include "support/scripteddialogs.h"
#include "support/testdb.h"

#include "common/error.h"
#include "db/error.h"
#include "db/query.h"
#include "db/table.h"
#include "export/xlsxwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <clocale>
#include <string>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::app::MsgButtons;
using quarvo::app::MsgIcon;
using quarvo::test::AppWindows;
using quarvo::test::DialogRecord;
using quarvo::test::scriptedDialogs;
using quarvo::test::TestDatabase;

namespace {

// Each cell as "n:<number>", "d:<ISO date-time>|<number format>", "s:<text>"
// or "-" for an empty cell; the first and last `keep` rows of every sheet.
const char* const readerScript = R"py(
import collections, datetime, json, sys
import openpyxl
path, keep = sys.argv[1], int(sys.argv[2])
book = openpyxl.load_workbook(path, read_only=True)
def cell(c):
    v = c.value
    if v is None: return "-"
    if isinstance(v, datetime.datetime): return "d:" + v.isoformat() + "|" + c.number_format
    if isinstance(v, bool): return "b:" + str(v)
    if isinstance(v, (int, float)): return "n:" + repr(v)
    if isinstance(v, str): return "s:" + v
    return "?:" + repr(v)
sheets = []
for ws in book.worksheets:
    head, tail, count = [], collections.deque(maxlen=keep), 0
    for row in ws.iter_rows():
        cells = [cell(c) for c in row]
        count += 1
        if len(head) < keep: head.append(cells)
        else: tail.append(cells)
    sheets.append({"name": ws.title, "rows": count, "head": head, "tail": list(tail)})
json.dump(sheets, sys.stdout)
)py";

using Rows = QList<QStringList>;

struct Sheet {
    QString name;
    qint64 rows = 0;
    Rows head, tail;  // tail: the rows after head, at most `keep`
};

Rows toRows(const QJsonValue& v) {
    Rows out;
    for (const QJsonValue& row : v.toArray()) {
        QStringList cells;
        for (const QJsonValue& c : row.toArray()) cells << c.toString();
        out << cells;
    }
    return out;
}

QList<Sheet> readWorkbook(const QString& path, int keep = 1000) {
    QProcess p;
    p.start("/usr/bin/python3", {"-c", readerScript, path, QString::number(keep)});
    if (!p.waitForFinished(600'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "reading " << path.toStdString() << " failed: "
                      << p.readAllStandardError().toStdString();
        return {};
    }
    QList<Sheet> sheets;
    for (const QJsonValue& s : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        const QJsonObject o = s.toObject();
        sheets.push_back({o["name"].toString(), qint64(o["rows"].toDouble()), toRows(o["head"]),
                          toRows(o["tail"])});
    }
    return sheets;
}

// The only sheet of a small workbook, row by row.
Rows readSheet(const QString& path) {
    const QList<Sheet> sheets = readWorkbook(path);
    if (sheets.size() != 1) {
        ADD_FAILURE() << sheets.size() << " sheets in " << path.toStdString();
        return {};
    }
    return sheets[0].head;
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Descriptors the process has open.
qsizetype openFiles() {
    return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

const QString erroCaption = "Mensagem de Erro";
const QString successCaption = QString::fromUtf8("Mensagem de Informação");

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        w.show();
        db.exec("CREATE TABLE PRODUTOS (\n"
                "  ID INTEGER NOT NULL PRIMARY KEY,\n"
                "  NOME VARCHAR(40));\n"
                "INSERT INTO PRODUTOS VALUES (1, 'Pão de queijo');\n"
                "INSERT INTO PRODUTOS VALUES (2, 'Café');\n"
                "INSERT INTO PRODUTOS VALUES (3, 'Açúcar');\n");
        m.edtServer->setText("");
        m.edtAlias->setText(db.path());
        w.click(m.btncon);
        ASSERT_TRUE(m.dtbSuporte.connected());
    }

    void openTable(const QString& name) {
        m.edtArquivo->setEditText(name);
        w.click(m.btnAbrir);
        ASSERT_TRUE(m.Table.active()) << describeAll().toStdString();
    }

    // "Gerar arquivo do excel" on the "Arquivo" tab: the save dialog answered
    // with `name`, the boxes that follow with `answers`.
    void exportTable(const QString& name, std::initializer_list<MsgButton> answers) {
        queue(name, answers);
        w.click(m.SpeedButton12);
    }
    // The same on the SQL tab, for the query.
    void exportQuery(const QString& name, std::initializer_list<MsgButton> answers) {
        queue(name, answers);
        w.click(m.btnExcel);
    }
    static void queue(const QString& name, std::initializer_list<MsgButton> answers) {
        scriptedDialogs().chooseFile(name);
        for (MsgButton b : answers) scriptedDialogs().press(b);
    }

    // The boxes shown since the last call, without the file dialog.
    QList<DialogRecord> boxes() {
        QList<DialogRecord> out;
        for (const DialogRecord& r : scriptedDialogs().take())
            if (r.kind == DialogRecord::Message) out << r;
        return out;
    }
    static QString describeAll() {
        QStringList out;
        for (const DialogRecord& r : scriptedDialogs().records()) out << quarvo::test::describe(r);
        return out.join('\n');
    }
    void expectSuccess(const QString& name) {
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption, successCaption);
        EXPECT_EQ(shown[0].text, QString::fromUtf8("Arquivo '%1' gerado com sucesso.").arg(name));
        EXPECT_EQ(shown[0].icon, MsgIcon::Information);
        EXPECT_EQ(shown[0].buttons, MsgButtons(MsgButton::Ok));
    }
    // Only the files the test put there: no temporary file left behind.
    QStringList filesIn(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    AppWindows w;
    TfrmQuarvo& m = w.main();
    TestDatabase db;
    QTemporaryDir out;
};

const Rows produtos = {
    {"s:ID", "s:NOME"},
    {"n:1", QString::fromUtf8("s:Pão de queijo")},
    {"n:2", QString::fromUtf8("s:Café")},
    {"n:3", QString::fromUtf8("s:Açúcar")},
};

}  // namespace

// Cancelling the save dialog: the empty-name box and nothing else. The dialog
// is a save dialog with the export's own settings.
TEST_F(ExportTest, CancelledDialogShowsTheEmptyNameBoxOnly) {
    openTable("PRODUTOS");
    scriptedDialogs().take();
    scriptedDialogs().cancelFile().press(MsgButton::Ok);
    w.click(m.SpeedButton12);

    const auto asked = scriptedDialogs().take();
    ASSERT_EQ(asked.size(), 2) << describeAll().toStdString();
    EXPECT_EQ(asked[0].kind, DialogRecord::SaveFile);
    EXPECT_EQ(asked[0].caption, "Salvar para Microsoft Excel");
    EXPECT_EQ(asked[0].filter, "Microsoft Excel|*.xlsx");
    EXPECT_EQ(asked[0].defaultExt, "*.xlsx");
    EXPECT_EQ(asked[0].initialDir, QDir::homePath());
    EXPECT_EQ(asked[1].kind, DialogRecord::Message);
    EXPECT_EQ(asked[1].caption, erroCaption);
    EXPECT_EQ(asked[1].text, "Por favor informe um nome para o arquivo.");
    EXPECT_EQ(asked[1].icon, MsgIcon::Question);
    EXPECT_EQ(asked[1].buttons, MsgButtons(MsgButton::Ok));
    EXPECT_EQ(m.Table.recNo(), 0);  // the data set was not walked
}

// Blanks and control characters around the name are dropped; the trimmed
// name is the file written and the name reported.
TEST_F(ExportTest, NameIsTrimmedOfBlanksAndControlCharacters) {
    openTable("PRODUTOS");
    scriptedDialogs().take();
    const QString name = out.filePath("lista de preços.xlsx");
    exportTable(" \t " + name + "  \r\n", {MsgButton::Ok});
    expectSuccess(name);
    EXPECT_EQ(filesIn(out.path()), QStringList{"lista de preços.xlsx"});
    EXPECT_EQ(readSheet(name), produtos);
}

// The ending must be ".xlsx" in exactly these letters.
TEST_F(ExportTest, NameWithoutTheExactEndingIsRefused) {
    openTable("PRODUTOS");
    for (const char* file : {"planilha.XLSX", "planilha.xls", "planilha.Xlsx", "planilha"}) {
        scriptedDialogs().take();
        const QString name = out.filePath(file);
        exportTable(name, {MsgButton::Ok});
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1) << file;
        EXPECT_EQ(shown[0].caption, erroCaption);
        EXPECT_EQ(shown[0].text, QString::fromUtf8("O nome do arquivo '%1' é inválido.").arg(name));
        EXPECT_EQ(shown[0].icon, MsgIcon::Question);
        EXPECT_EQ(shown[0].buttons, MsgButtons(MsgButton::Ok));
    }
    EXPECT_EQ(filesIn(out.path()), QStringList{});
}

// An existing file: Yes replaces it; No and Cancel leave it as it was and
// nothing more is shown. A symbolic link is written through to its file.
TEST_F(ExportTest, ExistingFileIsReplacedOnlyOnYes) {
    openTable("PRODUTOS");
    const QString name = out.filePath("existe.xlsx");
    const QByteArray old = "conteúdo anterior";
    for (MsgButton answer : {MsgButton::No, MsgButton::Cancel}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
        f.close();
        scriptedDialogs().take();
        exportTable(name, {answer});
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption, "Mensagem de Questionamento");
        EXPECT_EQ(shown[0].text,
                  QString::fromUtf8("O arquivo '%1' já existe. Deseja substítuílo?").arg(name));
        EXPECT_EQ(shown[0].icon, MsgIcon::Question);
        EXPECT_EQ(shown[0].buttons, MsgButton::Yes | MsgButton::No | MsgButton::Cancel);
        EXPECT_EQ(contents(name), old);
        EXPECT_EQ(m.Table.recNo(), 0);
    }

    exportTable(name, {MsgButton::Yes, MsgButton::Ok});
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].caption, "Mensagem de Questionamento");
    EXPECT_EQ(shown[1].caption, successCaption);
    EXPECT_EQ(readSheet(name), produtos);
    EXPECT_EQ(filesIn(out.path()), QStringList{"existe.xlsx"});

    // Through a link: the question is asked for the link's name, the file it
    // points to gets the workbook and the link stays a link.
    const QString link = out.filePath("atalho.xlsx");
    ASSERT_TRUE(QFile::link(name, link));
    ASSERT_TRUE(QFile::remove(name));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    f.close();
    exportTable(link, {MsgButton::Yes, MsgButton::Ok});
    EXPECT_EQ(boxes().size(), 2);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readSheet(name), produtos);
}

// Each type arrives as the kind the spreadsheet should hold: numbers,
// dates (with their display format), text; a null is an empty cell whatever
// the type, and accented text is intact.
TEST_F(ExportTest, CellsAreTypedByTheFieldTypeAndNullsAreEmpty) {
    db.exec(QStringList{
        "CREATE TABLE TIPOS (ORDEM INTEGER NOT NULL PRIMARY KEY, GRANDE BIGINT, "
        "PRECO NUMERIC(15,4), PESO DOUBLE PRECISION, DIA DATE, MOMENTO TIMESTAMP, HORA TIME, "
        "NOME VARCHAR(30), ATIVO BOOLEAN, OBS BLOB SUB_TYPE 1, DADOS BLOB SUB_TYPE 0)",
        "INSERT INTO TIPOS VALUES (1, 9007199254740993, 1234.5678, 0.1, '2024-03-05', "
        "'2024-03-05 14:30:15', '08:09:10', 'Ação & <preço>', TRUE, 'memo çé', 'bytes')",
        "INSERT INTO TIPOS (ORDEM) VALUES (2)",
        "INSERT INTO TIPOS VALUES (3, -5, -0.0001, -2.5E-10, '1900-01-01', "
        "'1899-12-30 06:00:00', '00:00:00', '', FALSE, '', NULL)",
    });
    openTable("TIPOS");
    scriptedDialogs().take();
    const QString name = out.filePath("tipos.xlsx");
    exportTable(name, {MsgButton::Ok});
    expectSuccess(name);

    const Rows expected = {
        {"s:ORDEM", "s:GRANDE", "s:PRECO", "s:PESO", "s:DIA", "s:MOMENTO", "s:HORA", "s:NOME",
         "s:ATIVO", "s:OBS", "s:DADOS"},
        {"n:1", "n:9007199254740992", "n:1234.5678", "n:0.1", "d:2024-03-05T00:00:00|dd/mm/yyyy",
         "d:2024-03-05T14:30:15|dd/mm/yyyy hh:mm:ss", "s:08:09:10",
         QString::fromUtf8("s:Ação & <preço>"), "s:True", QString::fromUtf8("s:memo çé"),
         "s:bytes"},
        {"n:2", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"},
        // The spreadsheet has no dates before 01/01/1900: such a date is
        // written as its text rather than as a number shown as a wrong date.
        {"n:3", "n:-5", "n:-0.0001", "n:-2.5e-10", "d:1900-01-01T00:00:00|dd/mm/yyyy",
         "s:30/12/1899 06:00:00", "s:00:00:00", "-", "s:False", "-", "-"},
    };
    EXPECT_EQ(readSheet(name), expected);
}

// A NUL in a text (binary BLOB data shown as text) must not cut the cell short.
TEST_F(ExportTest, TextWithControlCharactersIsNotCut) {
    db.exec(QStringList{"CREATE TABLE BIN (ID INTEGER NOT NULL PRIMARY KEY, DADOS BLOB SUB_TYPE 0)",
                        "INSERT INTO BIN VALUES (1, x'41004201430A44')"});
    openTable("BIN");
    scriptedDialogs().take();
    const QString name = out.filePath("bin.xlsx");
    exportTable(name, {MsgButton::Ok});
    expectSuccess(name);
    // The file format writes control characters as _xHHHH_; a reader that
    // does not decode them shows the escapes, and nothing after them is lost.
    EXPECT_EQ(readSheet(name), (Rows{{"s:ID", "s:DADOS"}, {"n:1", "s:A_x0000_B_x0001_C\nD"}}));
}

// A spreadsheet reads "_x" + four hex digits + "_" in a text as an escaped
// character, left to right, so text that merely looks like one must come
// back as written: here decoded the way the spreadsheet decodes it.
TEST_F(ExportTest, TextThatLooksLikeAnEscapeComesBackAsWritten) {
    db.exec(QStringList{
        "CREATE TABLE ESC (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), DADOS BLOB SUB_TYPE 0)",
        // "_x0041" + 0x01, then "_x0000_" + NUL
        "INSERT INTO ESC VALUES (1, '_x0041_', x'5F783030343101')",
        "INSERT INTO ESC VALUES (2, 'SKU_x0041_x0042_', x'5F78303030305F00')"});
    openTable("ESC");
    scriptedDialogs().take();
    const QString name = out.filePath("esc.xlsx");
    exportTable(name, {MsgButton::Ok});
    expectSuccess(name);

    const QRegularExpression escape("_x([0-9A-Fa-f]{4})_");
    auto decoded = [&](const QString& cell) {
        QString text, rest = cell.mid(2);  // without the "s:" kind
        qsizetype at = 0;
        for (auto it = escape.globalMatch(rest); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            text += rest.mid(at, m.capturedStart() - at) + QChar(m.captured(1).toUShort(nullptr, 16));
            at = m.capturedEnd();
        }
        return text + rest.mid(at);
    };
    const Rows rows = readSheet(name);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(decoded(rows[1][1]), "_x0041_");
    EXPECT_EQ(decoded(rows[1][2]), QString("_x0041") + QChar(1));
    EXPECT_EQ(decoded(rows[2][1]), "SKU_x0041_x0042_");
    EXPECT_EQ(decoded(rows[2][2]), QString("_x0000_") + QChar(0));
}

// The program runs in the operator's locale, where numbers are often written
// with a decimal comma; the file format wants a point whatever the locale.
TEST_F(ExportTest, NumbersAreWrittenWithAPointUnderADecimalCommaLocale) {
    // A locale with a decimal comma, compiled here: the machine may have none.
    QTemporaryDir locales;
    const int built = QProcess::execute("localedef", {"-i", "pt_BR", "-f", "UTF-8",
                                                      locales.filePath("pt_BR.UTF-8")});
    if (built != 0) GTEST_SKIP() << "no pt_BR locale could be compiled";
    const QByteArray oldLocpath = qgetenv("LOCPATH");
    const std::string oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    ASSERT_NE(std::setlocale(LC_NUMERIC, "pt_BR.UTF-8"), nullptr);
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");

    db.exec(QStringList{"CREATE TABLE MEDIDAS (ID INTEGER NOT NULL PRIMARY KEY, PESO DOUBLE PRECISION, DIA TIMESTAMP)",
                        "INSERT INTO MEDIDAS VALUES (1, 1.5, '2024-03-05 12:00:00')"});
    openTable("MEDIDAS");
    scriptedDialogs().take();
    const QString name = out.filePath("medidas.xlsx");
    exportTable(name, {MsgButton::Ok});

    std::setlocale(LC_NUMERIC, oldNumeric.c_str());
    if (oldLocpath.isNull()) qunsetenv("LOCPATH");
    else qputenv("LOCPATH", oldLocpath);

    expectSuccess(name);
    EXPECT_EQ(readSheet(name), (Rows{{"s:ID", "s:PESO", "s:DIA"},
                                     {"n:1", "n:1.5", "d:2024-03-05T12:00:00|dd/mm/yyyy hh:mm:ss"}}));
}

TEST_F(ExportTest, EmptyDataSetGivesTheHeaderOnly) {
    db.exec(QStringList{"CREATE TABLE VAZIA (A INTEGER, \"b minúsculo\" VARCHAR(5))"});
    openTable("VAZIA");
    scriptedDialogs().take();
    const QString name = out.filePath("vazia.xlsx");
    exportTable(name, {MsgButton::Ok});
    expectSuccess(name);
    EXPECT_EQ(readSheet(name), (Rows{{"s:A", QString::fromUtf8("s:b minúsculo")}}));
}

// The SQL tab's query, in the query's own order and with its column names.
TEST_F(ExportTest, QueryOfTheSqlTabIsExported) {
    m.memoscript->setPlainText("SELECT NOME, ID * 10 AS DEZ FROM PRODUTOS ORDER BY ID DESC");
    w.click("Button1");
    ASSERT_TRUE(m.qryScript.active()) << describeAll().toStdString();
    scriptedDialogs().take();
    const QString name = out.filePath("consulta.xlsx");
    exportQuery(name, {MsgButton::Ok});
    expectSuccess(name);
    EXPECT_EQ(readSheet(name), (Rows{{"s:NOME", "s:DEZ"},
                                     {QString::fromUtf8("s:Açúcar"), "n:30"},
                                     {QString::fromUtf8("s:Café"), "n:20"},
                                     {QString::fromUtf8("s:Pão de queijo"), "n:10"}}));
}

// After "Execute Comando SQL" the query is closed: the export fails with the
// closed-data-set error and writes nothing, not even over an existing file.
TEST_F(ExportTest, ClosedQueryFailsAndWritesNothing) {
    m.memoscript->setPlainText("UPDATE PRODUTOS SET NOME = NOME");
    scriptedDialogs().press(MsgButton::No);  // no commit
    w.click("Button2");
    ASSERT_FALSE(m.qryScript.active());
    scriptedDialogs().take();

    const QString name = out.filePath("fechada.xlsx");
    exportQuery(name, {MsgButton::Ok});
    auto shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, "Erro de sistema");
    EXPECT_EQ(shown[0].text, db::msg::dataSetClosed);
    EXPECT_EQ(filesIn(out.path()), QStringList{});

    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("antigo") == 6);
    f.close();
    exportQuery(name, {MsgButton::Yes, MsgButton::Ok});
    shown = boxes();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].caption, "Erro de sistema");
    EXPECT_EQ(contents(name), "antigo");
    EXPECT_EQ(filesIn(out.path()), QStringList{"fechada.xlsx"});
}

// A text longer than a cell holds is not cut: the export fails naming the
// field and the record, and the existing file stays as it was.
TEST_F(ExportTest, TextTooLongForACellFailsWithoutTouchingTheFile) {
    db.exec(QStringList{"CREATE TABLE LONGO (ID INTEGER NOT NULL PRIMARY KEY, OBS BLOB SUB_TYPE 1)",
                        "INSERT INTO LONGO VALUES (1, 'curto')",
                        "INSERT INTO LONGO VALUES (2, RPAD(CAST('' AS BLOB SUB_TYPE 1), 32767, 'x'))",
                        "INSERT INTO LONGO VALUES (3, RPAD(CAST('' AS BLOB SUB_TYPE 1), 32768, 'y'))"});
    openTable("LONGO");
    const QString name = out.filePath("longo.xlsx");
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("antigo") == 6);
    f.close();
    scriptedDialogs().take();
    const qsizetype openBefore = openFiles();
    exportTable(name, {MsgButton::Yes, MsgButton::Ok});
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].caption, "Erro de sistema");
    EXPECT_EQ(shown[1].text,
              QString::fromUtf8("Erro ao gravar a planilha '%1': campo 'OBS' do registro 3: o texto "
                                "tem 32768 caracteres, e uma célula aceita no máximo 32767")
                  .arg(name));
    EXPECT_EQ(contents(name), "antigo");
    EXPECT_EQ(filesIn(out.path()), QStringList{"longo.xlsx"});
    // The abandoned sheet's scratch file is closed, not kept until the program ends.
    EXPECT_EQ(openFiles(), openBefore);
}

// A folder that does not exist: a clear error, nothing written.
TEST_F(ExportTest, MissingFolderFailsClearly) {
    openTable("PRODUTOS");
    scriptedDialogs().take();
    const QString name = out.filePath("nao/existe.xlsx");
    exportTable(name, {MsgButton::Ok});
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, "Erro de sistema");
    EXPECT_TRUE(shown[0].text.startsWith(QString("Erro ao gravar a planilha '%1': ").arg(name)))
        << shown[0].text.toStdString();
    EXPECT_EQ(filesIn(out.path()), QStringList{});
}

// The cursor ends on the last record and the grid follows it; an edit begun
// in the grid is settled first (posted, since a field was changed), so the
// file holds the edited value.
TEST_F(ExportTest, CursorEndsOnTheLastRecordAndAPendingEditIsPosted) {
    openTable("PRODUTOS");
    m.Table.first();
    m.Table.edit();
    m.Table.fieldByName("NOME").setAsString("Pão francês");
    scriptedDialogs().take();
    const QString name = out.filePath("grade.xlsx");
    exportTable(name, {MsgButton::Ok});
    expectSuccess(name);

    Rows expected = produtos;
    expected[1][1] = QString::fromUtf8("s:Pão francês");
    EXPECT_EQ(readSheet(name), expected);
    EXPECT_EQ(m.Table.state(), db::DataSetState::Browse);
    EXPECT_EQ(m.Table.recNo(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(m.DBDados->currentIndex().row(), 2);
    // Posted into the open transaction, not committed.
    EXPECT_EQ(db.scalar("SELECT NOME FROM PRODUTOS WHERE ID = 1"), QString::fromUtf8("Pão de queijo"));
}

// Text cells show what the grid shows, in UTF8, NONE and WIN1252 columns
// alike: characters outside Windows-1252 in a UTF8 database, and in a
// database without a character set (attached in WIN1252) Windows-1252 bytes
// of NONE columns and the converted text of a column declared in UTF8.
TEST_F(ExportTest, TextCellsShowWhatTheGridShowsInEveryCharacterSet) {
    db.exec(QString::fromUtf8("CREATE TABLE CS (ID INTEGER NOT NULL PRIMARY KEY, U VARCHAR(20),"
                              " N VARCHAR(20) CHARACTER SET NONE, W VARCHAR(20) CHARACTER SET WIN1252);\n"
                              "INSERT INTO CS VALUES (1, 'Ωmega 東京', x'53E36F', 'Ação');\n"));
    openTable("CS");
    scriptedDialogs().take();
    const QString utf8Name = out.filePath("utf8.xlsx");
    exportTable(utf8Name, {MsgButton::Ok});
    expectSuccess(utf8Name);
    EXPECT_EQ(readSheet(utf8Name), (Rows{{"s:ID", "s:U", "s:N", "s:W"},
                                         {"n:1", QString::fromUtf8("s:Ωmega 東京"), QString::fromUtf8("s:São"),
                                          QString::fromUtf8("s:Ação")}}));

    TestDatabase legacy(QStringLiteral("NONE"));
    legacy.exec(QString::fromUtf8("CREATE TABLE CS (ID INTEGER NOT NULL PRIMARY KEY, N VARCHAR(20),"
                                  " M BLOB SUB_TYPE 1, U VARCHAR(20) CHARACTER SET UTF8);\n"
                                  "INSERT INTO CS VALUES (1, x'53E36F205061756C6F', x'E72E', 'Ação');\n"));
    w.click(m.btncon);  // "Desconectar"
    m.edtAlias->setText(legacy.path());
    w.click(m.btncon);
    ASSERT_EQ(m.dtbSuporte.characterSet(), "WIN1252");
    openTable("CS");
    scriptedDialogs().take();
    const QString legacyName = out.filePath("legado.xlsx");
    exportTable(legacyName, {MsgButton::Ok});
    expectSuccess(legacyName);
    EXPECT_EQ(readSheet(legacyName), (Rows{{"s:ID", "s:N", "s:M", "s:U"},
                                           {"n:1", QString::fromUtf8("s:São Paulo"), QString::fromUtf8("s:ç."),
                                            QString::fromUtf8("s:Ação")}}));
}

// More records than a sheet holds below its header continue on the next
// sheet, which has the header again; nothing is cut.
TEST_F(ExportTest, RecordsBeyondOneSheetContinueOnTheNext) {
    db.exec(QStringList{
        "CREATE TABLE MUITOS (N INTEGER NOT NULL)",
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 1048577) DO BEGIN "
        "INSERT INTO MUITOS VALUES (:I); I = I + 1; END END",
    });
    m.memoscript->setPlainText("SELECT N FROM MUITOS ORDER BY N");
    w.click("Button1");
    ASSERT_TRUE(m.qryScript.active());
    scriptedDialogs().take();
    const QString name = out.filePath("muitos.xlsx");
    exportQuery(name, {MsgButton::Ok});
    expectSuccess(name);

    const QList<Sheet> sheets = readWorkbook(name, 2);
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets[0].rows, 1048576);
    EXPECT_EQ(sheets[0].head, (Rows{{"s:N"}, {"n:1"}}));
    EXPECT_EQ(sheets[0].tail, (Rows{{"n:1048574"}, {"n:1048575"}}));
    EXPECT_EQ(sheets[1].rows, 3);
    EXPECT_EQ(sheets[1].head, (Rows{{"s:N"}, {"n:1048576"}}));
    EXPECT_EQ(sheets[1].tail, (Rows{{"n:1048577"}}));
}

// Rows read and converted while another thread writes give the file that
// reading, converting and writing in turn gives, byte for byte: every kind of
// cell, over several of the writer's batches. A stop asked halfway leaves no
// file behind, and so does a failure on a record past several batches.
TEST(ExportWriting, OverlappedGivesTheBytesOfWritingInTurn) {
    TestDatabase db;
    db.exec(QStringList{
        "CREATE TABLE MIX (ID INTEGER NOT NULL, Q BIGINT, P NUMERIC(15,2), F DOUBLE PRECISION, D DATE, "
        "TS TIMESTAMP, S VARCHAR(40), B BLOB SUB_TYPE 1)",
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 3000) DO BEGIN "
        "INSERT INTO MIX VALUES (:I, IIF(MOD(:I, 7) = 0, NULL, :I * 1000003), :I * 1.25, :I / 3.0e0, "
        "DATEADD(:I * 17 - 30000 DAY TO DATE '1900-01-01'), DATEADD(:I * 1001 SECOND TO TIMESTAMP '1899-12-31 10:00:00'), "
        "DECODE(MOD(:I, 5), 0, '', 1, NULL, 2, 'esc _x0041_ ' || :I, 3, 'ctl ' || ASCII_CHAR(1) || ASCII_CHAR(9) || :I, "
        "'ção € ' || :I), IIF(MOD(:I, 3) = 0, NULL, 'blob ' || :I)); I = I + 1; END END",
    });
    QTemporaryDir out;
    db::Connection c;
    c.setDatabase(db.path());
    db::Query q(c);
    q.setSql("SELECT * FROM MIX ORDER BY ID");
    q.open();
    xlsx::setCreationTime(1700000000);
    auto write = [&](xlsx::ExportWriting mode, const QString& name, const std::function<bool(int64_t)>& stop = {}) {
        xlsx::setExportWriting(mode);
        const bool done = xlsx::exportDataSet(q, out.filePath(name), stop);
        xlsx::setExportWriting(xlsx::ExportWriting::Overlapped);
        return done;
    };
    ASSERT_TRUE(write(xlsx::ExportWriting::Sequential, "in_turn.xlsx"));
    ASSERT_TRUE(write(xlsx::ExportWriting::Overlapped, "overlapped.xlsx"));
    xlsx::setCreationTime(0);
    const QByteArray inTurn = contents(out.filePath("in_turn.xlsx"));
    EXPECT_GT(inTurn.size(), 50000);
    EXPECT_TRUE(inTurn == contents(out.filePath("overlapped.xlsx")));
    const QList<Sheet> sheets = readWorkbook(out.filePath("overlapped.xlsx"), 2);
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets[0].rows, 3001);

    EXPECT_FALSE(write(xlsx::ExportWriting::Overlapped, "parado.xlsx", [](int64_t done) { return done == 1500; }));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"in_turn.xlsx", "overlapped.xlsx"}));

    // Record 2600 gets a text longer than a cell holds: the same message both ways.
    c.commit();
    q.close();
    db.exec("UPDATE MIX SET B = RPAD(CAST('' AS BLOB SUB_TYPE 1), 32768, 'y') WHERE ID = 2600");
    q.open();
    QStringList messages;
    for (auto mode : {xlsx::ExportWriting::Sequential, xlsx::ExportWriting::Overlapped}) {
        try {
            write(mode, "longo.xlsx");
            ADD_FAILURE() << "a text too long for a cell was written";
        } catch (const Error& e) {
            messages << e.message();
        }
    }
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], messages[1]);
    EXPECT_TRUE(messages[1].contains("campo 'B' do registro 2600: o texto tem 32768 caracteres")) << messages[1].toStdString();
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"in_turn.xlsx", "overlapped.xlsx"}));
}
