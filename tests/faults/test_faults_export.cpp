// The spreadsheet export against targets that cannot take the file: a folder
// that is missing, a folder that may not be written, a name that is a
// folder, and a disk that fills up on the way (a file-size limit on a
// process of its own): while the rows are written, while a part of the
// package is written at the close, or while the package itself is. Each gives a clear message, keeps the file that was
// there before and leaves no part of the new one behind.

#include "support/faults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <random>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarvo;
using namespace quarvo::test;
using quarvo::app::MsgButton;

namespace {

const QByteArray previous = "a planilha de antes\n";

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Every entry of the folder, hidden ones included (the export's temporary
// file is hidden).
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Exports the browsed table through "Exporta Excel" to the chosen name,
// answering the replace question with Yes; returns the message boxes shown.
QStringList exportTo(FaultWindow& f, const QString& target) {
    scriptedDialogs().chooseFile(target);
    f.answerEverything();
    f.w.click(f.m().SpeedButton12);
    QStringList out;
    for (const DialogRecord& r : scriptedDialogs().take())
        if (r.kind == DialogRecord::Message) out << r.caption + ": " + r.text;
    return out;
}

class ExportTarget : public ::testing::Test {
protected:
    void SetUp() override {
        db->exec(faultSchema());
        ASSERT_TRUE(f.connect());
        f.browse("T");
        ASSERT_TRUE(f.m().Table.active());
        f.boxes();
    }
    std::unique_ptr<TestDatabase> db = TestDatabase::embedded();
    FaultWindow f{*db};
    QTemporaryDir dir;
};

// One failure box, "Erro de sistema", that names the file.
void expectClearFailure(const QStringList& shown, const QString& target) {
    ASSERT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith("Erro de sistema: ")) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(target)) << shown[0].toStdString();
    EXPECT_FALSE(shown[0].contains("gerado com sucesso")) << shown[0].toStdString();
}

TEST_F(ExportTarget, FolderMissing) {
    const QString target = dir.filePath("nao-existe/saida.xlsx");
    expectClearFailure(exportTo(f, target), target);
    EXPECT_EQ(entries(dir.path()), QStringList{});
}

// A path that goes through a regular file, which no user (root neither) can
// make a file under.
TEST_F(ExportTarget, FolderIsAFile) {
    writeFile(dir.filePath("arquivo.txt"), previous);
    const QString target = dir.filePath("arquivo.txt/saida.xlsx");
    expectClearFailure(exportTo(f, target), target);
    EXPECT_EQ(entries(dir.path()), QStringList{"arquivo.txt"});
    EXPECT_EQ(readFile(dir.filePath("arquivo.txt")), previous);
}

// A folder the user may not write: one without write permission, or (for
// root, whom permissions do not stop) /sys, where nobody can make a file.
TEST_F(ExportTarget, FolderNotWritable) {
    QString folder = dir.filePath("somente-leitura");
    if (geteuid() == 0) {
        folder = QStringLiteral("/sys");
    } else {
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    }
    const QStringList before = entries(folder);
    const QString target = folder + QStringLiteral("/quarvo-saida.xlsx");
    expectClearFailure(exportTo(f, target), target);
    EXPECT_EQ(entries(folder), before);
    if (geteuid() != 0) ::chmod(QFile::encodeName(folder).constData(), 0755);
}

// The chosen name is a folder: asked whether to replace it, yes, and the
// folder and what it holds stay.
TEST_F(ExportTarget, NameIsAFolder) {
    const QString target = dir.filePath("pasta.xlsx");
    ASSERT_TRUE(QDir().mkdir(target));
    writeFile(target + "/dentro.txt", previous);
    const QStringList shown = exportTo(f, target);
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith("Mensagem de Questionamento: ")) << shown[0].toStdString();
    expectClearFailure(shown.mid(1), target);
    EXPECT_EQ(entries(dir.path()), QStringList{"pasta.xlsx"});
    EXPECT_EQ(readFile(target + "/dentro.txt"), previous);
}

// ---- the disk fills up ------------------------------------------------------

// Run by the DiskFull tests in a process of their own under a file-size
// limit: exports the table named in the environment and prints the boxes
// shown, one a line.
TEST(ExportChild, ExportsUnderTheLimit) {
    const QString target = qEnvironmentVariable("QUARVO_FAULTS_EXPORT_TARGET");
    if (target.isEmpty()) GTEST_SKIP() << "run by the DiskFull tests only";
    auto db = TestDatabase::onServer(qEnvironmentVariable("QUARVO_FAULTS_EXPORT_DB"), testServerPassword());
    FaultWindow f(*db);
    ASSERT_TRUE(f.connect());
    f.browse(qEnvironmentVariable("QUARVO_FAULTS_EXPORT_TABLE"));
    ASSERT_TRUE(f.m().Table.active());
    f.boxes();
    for (const QString& box : exportTo(f, target)) printf("BOX %s\n", box.simplified().toUtf8().constData());
    fflush(stdout);
}

class ExportTargetDiskFull : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TEST_SERVER();
        db = TestDatabase::onServer();
        target = dir.filePath("saida.xlsx");
        writeFile(target, previous);
    }

    // Exports the table to the target in a child process whose files may
    // grow to `limit` bytes: one box asks to replace the previous file, the
    // next must report the failure, and the previous file stays alone.
    void expectFailureUnder(const QString& table, rlim_t limit) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUARVO_FAULTS_EXPORT_TARGET", target);
        env.insert("QUARVO_FAULTS_EXPORT_DB", db->database());
        env.insert("QUARVO_FAULTS_EXPORT_TABLE", table);
        child.setProcessEnvironment(env);
        child.setChildProcessModifier([limit] {
            const rlimit l{limit, limit};
            setrlimit(RLIMIT_FSIZE, &l);
        });
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ExportChild.*"});
        ASSERT_TRUE(child.waitForFinished(300000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit)
            << "the program was killed (signal) instead of reporting the full disk\n" << out.toStdString();
        const QStringList boxes = out.split('\n').filter(QRegularExpression("^BOX "));
        ASSERT_EQ(boxes.size(), 2) << out.toStdString();
        EXPECT_TRUE(boxes[0].startsWith("BOX Mensagem de Questionamento: ")) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[1].startsWith("BOX Erro de sistema: ")) << boxes[1].toStdString();
        EXPECT_TRUE(boxes[1].contains(target)) << boxes[1].toStdString();
        EXPECT_EQ(readFile(target), previous);
        EXPECT_EQ(entries(dir.path()), QStringList{"saida.xlsx"});
    }

    // The size of the table's workbook, and of its largest part unpacked,
    // from an export with no limit.
    std::pair<qint64, qint64> workbookSizes(const QString& table) {
        const QString path = dir.filePath("medida.xlsx");
        {
            auto same = TestDatabase::onServer(db->database(), db->password());
            FaultWindow f(*same);
            if (!f.connect()) ADD_FAILURE() << "cannot connect";
            f.browse(table);
            f.boxes();
            exportTo(f, path);
        }
        QProcess py;
        py.start("python3", {"-c",
                             "import os, sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "print(os.path.getsize(sys.argv[1]), max(i.file_size for i in z.infolist()))",
                             path});
        py.waitForFinished();
        const QStringList sizes = QString::fromUtf8(py.readAllStandardOutput()).split(' ');
        QFile::remove(path);
        if (sizes.size() != 2) {
            ADD_FAILURE() << "cannot measure the workbook";
            return {0, 0};
        }
        return {sizes[0].toLongLong(), sizes[1].trimmed().toLongLong()};
    }

    std::unique_ptr<TestDatabase> db;
    QTemporaryDir dir;
    QString target;
};

// A sheet's rows do not fit: the write into its temporary file fails.
TEST_F(ExportTargetDiskFull, SheetRowsDoNotFit) {
    // Text that does not compress much, so the workbook is far past the limit.
    db->exec({"CREATE TABLE BIG (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(200))",
              "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 20000) DO BEGIN "
              "INSERT INTO BIG VALUES (:I, UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID())); I = I + 1; "
              "END END"});
    expectFailureUnder("BIG", 256 * 1024);
}

// Closing the workbook writes each part (the sheet, the styles, the theme)
// into a temporary file of its own before packing it; a part cut short there
// would go into a workbook that still fits, and closing succeeds.
TEST_F(ExportTargetDiskFull, PartCutShortInAWorkbookThatFits) {
    db->exec({"CREATE TABLE SMALL (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(20))",
              "INSERT INTO SMALL VALUES (1, 'um')"});
    const auto [workbook, largestPart] = workbookSizes("SMALL");
    ASSERT_LT(workbook + 512, largestPart) << "the premise: the packed workbook is smaller than its largest part";
    expectFailureUnder("SMALL", rlim_t(workbook + largestPart) / 2);
}

// Every part fits, the packed workbook does not (text that hardly packs, and
// few rows, so the package's own overhead tips it over).
TEST_F(ExportTargetDiskFull, WorkbookLargerThanEveryPart) {
    QStringList rows = {"CREATE TABLE DENSE (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(250))"};
    std::mt19937 random(11);
    for (int id = 1; id <= 24; ++id) {
        QString text;
        for (int i = 0; i < 250; ++i) text += QChar(u'!' + char16_t(random() % 94));
        rows << QStringLiteral("INSERT INTO DENSE VALUES (%1, '%2')").arg(id).arg(text.replace("'", "''"));
    }
    db->exec(rows);
    const auto [workbook, largestPart] = workbookSizes("DENSE");
    ASSERT_LT(largestPart + 512, workbook) << "the premise: every part is smaller than the packed workbook";
    expectFailureUnder("DENSE", rlim_t(workbook + largestPart) / 2);
}

}  // namespace
