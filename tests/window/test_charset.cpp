// Character sets on real databases: the connection follows the database
// (a database without a default set is attached in the legacy 8-bit set,
// any other as UTF8), and every write path of the window stores the bytes
// that the database's own programs read, checked through casts to OCTETS.

#include "db/charset.h"
#include "db/query.h"
#include "db/table.h"
#include "main/gridview.h"
#include "main/historico.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <QUuid>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::scriptedDialogs;
using quarvo::test::systemError;
using quarvo::test::TestDatabase;

namespace {

const QByteArray saoPaulo1252("S\xE3o Paulo");  // "São Paulo" in Windows-1252

// Sets QUARVO_LEGACY_CHARSET for one scope.
class LegacySetting {
public:
    explicit LegacySetting(const QByteArray& value) : had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~LegacySetting() { had_ ? (void)qputenv(name, old_) : (void)qunsetenv(name); }

private:
    static constexpr const char* name = "QUARVO_LEGACY_CHARSET";
    bool had_;
    QByteArray old_;
};

QString charsetOf(const QString& database) {
    db::Connection c;
    c.setDatabase(database);
    c.setUser("SYSDBA");
    c.open();
    return c.characterSet();
}

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// The grid's text of a cell, once the window has handled its events.
QString cell(TfrmQuarvo& m, int row, int column) {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return m.DBDados->model()->index(row, column).data().toString();
}

}  // namespace

// ---- the connection's character set -----------------------------------------

TEST(ConnectionCharset, FollowsTheDatabaseAndTheSetting) {
    TestDatabase utf8db, nonedb(QStringLiteral("NONE")), win1252db(QStringLiteral("WIN1252"));
    struct Case {
        const TestDatabase* db;
        const char* setting;  // null: unset
        const char* expected;
    } cases[] = {
        {&utf8db, nullptr, "UTF8"},
        {&nonedb, nullptr, "WIN1252"},
        {&win1252db, nullptr, "UTF8"},  // a database with a set of its own keeps UTF8
        {&nonedb, "iso8859_1", "ISO8859_1"},
        {&utf8db, "ISO8859_1", "UTF8"},
        {&nonedb, "WIN1250", "WIN1250"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db->path().toStdString() + " " + (c.setting ? c.setting : "-"));
        std::optional<LegacySetting> setting;
        if (c.setting) setting.emplace(c.setting);
        EXPECT_EQ(charsetOf(c.db->path()), c.expected);
    }

    // One connection going back and forth between the two kinds of database,
    // reopening each: the set it remembers never outlives a change of database.
    db::Connection c;
    c.setUser("SYSDBA");
    for (const TestDatabase* d : {&nonedb, &nonedb, &utf8db, &utf8db, &nonedb, &utf8db}) {
        c.setDatabase(d->path());
        c.open();
        EXPECT_EQ(c.characterSet(), d == &nonedb ? "WIN1252" : "UTF8");
        EXPECT_FALSE(c.inTransaction());
        c.close();
    }
}

TEST(ConnectionCharset, AnUnknownSettingIsRefusedBeforeAttaching) {
    TestDatabase nonedb(QStringLiteral("NONE"));
    for (const char* bad : {"KLINGON", "UTF16", "WIN1252; DROP"}) {
        LegacySetting setting(bad);
        db::Connection c;
        c.setDatabase(nonedb.path());
        c.setUser("SYSDBA");
        try {
            c.open();
            ADD_FAILURE() << bad << " was accepted";
        } catch (const db::DbError& e) {
            EXPECT_EQ(e.message(), db::msg::unknownLegacyCharset(QString::fromLatin1(bad)));
        }
        EXPECT_FALSE(c.connected());
    }
}

TEST(TextCodec, EncodesOnlyWhatTheSetHas) {
    auto latin1 = db::TextCodec::forCharset("ISO8859_1");
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->encode(u("Olá")), QByteArray("Ol\xE1"));
    EXPECT_FALSE(latin1->encode(u("10 €")));  // Windows-1252 has it, ISO 8859-1 not
    EXPECT_EQ(db::TextCodec::windows1252().encode(u("10 €")), QByteArray("10 \x80"));
    EXPECT_FALSE(db::TextCodec::windows1252().encode(u("Ωmega")));
    EXPECT_EQ(db::TextCodec::windows1252().unrepresentable(u("Ωmega Ω 東京 é")), u("Ω東京"));
    EXPECT_EQ(db::TextCodec::forCharset("win1251")->decode("\xC4\xE0"), u("Да"));
    EXPECT_FALSE(db::TextCodec::forCharset("NONE"));
    EXPECT_FALSE(db::TextCodec::forCharset("OCTETS"));
}

// The program's table of set numbers against a database's own catalogue;
// each 8-bit set the program names has a codec.
TEST(TextCodec, SetNumbersAreTheCataloguesOwn) {
    TestDatabase utf8db;
    db::Connection c;
    c.setDatabase(utf8db.path());
    c.setUser("SYSDBA");
    db::Query q(c);
    q.setSql("SELECT RDB$CHARACTER_SET_ID, TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$CHARACTER_SETS");
    q.open();
    int sets = 0;
    for (q.first(); !q.eof(); q.next(), ++sets) {
        const unsigned id = unsigned(q.field(0).asInteger());
        const QString name = q.field(1).asString();
        EXPECT_EQ(db::charsetName(id), name) << id;
        if (name.startsWith("WIN") || name.startsWith("ISO8859") || name.startsWith("DOS") || name.startsWith("KOI8")) {
            EXPECT_TRUE(db::codecForCharsetId(id)) << name.toStdString();
        }
    }
    EXPECT_GT(sets, 40);
    EXPECT_EQ(db::decodeInCharset(52, "\xC4\xE0", db::TextCodec::windows1252()), u("Да"));
    EXPECT_EQ(db::decodeInCharset(0, "\xC4\xE0", db::TextCodec::windows1252()), u("Äà"));
    EXPECT_EQ(db::decodeInCharset(1, "\xC3\xA9", db::TextCodec::windows1252()), u("é"));
}

// Statement text for an attachment in NONE: quoted names in UTF-8, the rest
// (literals, comments, even when they hold a double quote) in the legacy set.
TEST(TextCodec, StatementTextForAnAttachmentInNone) {
    const struct {
        const char* sql;
        QByteArray bytes;
    } cases[] = {
        {"SELECT \"Ação\" FROM T WHERE N = 'é'", "SELECT \"A\xC3\xA7\xC3\xA3o\" FROM T WHERE N = '\xE9'"},
        {"N = 'a\"é\"b' OR \"ç\" = ''''", "N = 'a\"\xE9\"b' OR \"\xC3\xA7\" = ''''"},
        {"-- \"é\"\nX /* \"ã\" */ \"a\"\"é\"", "-- \"\xE9\"\nX /* \"\xE3\" */ \"a\"\"\xC3\xA9\""},
        {"\"unterminated é", "\"unterminated \xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(db::encodeStatement(u(c.sql), db::TextCodec::windows1252()), c.bytes) << c.sql;
    EXPECT_THROW(db::encodeStatement(u("SELECT 'Ω' FROM \"Ω\""), db::TextCodec::windows1252()), db::DbError);
    EXPECT_EQ(db::encodeStatement(u("SELECT 1 FROM \"Ω\""), db::TextCodec::windows1252()), QByteArray("SELECT 1 FROM \"\xCE\xA9\""));
}

// The server refuses what the connection's set cannot carry; the program
// reports it and stores nothing in its place.
TEST(ConnectionCharset, TextTheSetCannotCarryFailsWithAClearMessage) {
    TestDatabase nonedb(QStringLiteral("NONE"));
    nonedb.exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, N VARCHAR(20),"
                " U VARCHAR(20) CHARACTER SET UTF8, MU BLOB SUB_TYPE 1 CHARACTER SET UTF8);\n"
                "CREATE TABLE S (ID INTEGER NOT NULL PRIMARY KEY, N VARCHAR(20));\n"
                "INSERT INTO S VALUES (1, 'b');");
    {
        LegacySetting asUtf8("UTF8");  // the only way to put such text there
        nonedb.exec(u("INSERT INTO T VALUES (1, 'a', 'Ωmega', NULL);\n"
                      "INSERT INTO T VALUES (2, 'b', 'b', '東京');"));
    }
    db::Connection c;
    c.setDatabase(nonedb.path());
    c.setUser("SYSDBA");
    db::Query q(c);
    q.setSql("SELECT U FROM T WHERE ID = 1");
    try {
        q.open();
        ADD_FAILURE() << "read as " << q.field(0).asString().toStdString();
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains("Cannot transliterate character between character sets")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(db::msg::transliterationFailed));
    }
    // A text BLOB is converted as its row is fetched.
    q.setSql("SELECT MU FROM T WHERE ID = 2");
    try {
        q.open();
        ADD_FAILURE() << "read as " << q.field(0).asString().toStdString();
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(db::msg::transliterationFailed)) << e.message().toStdString();
    }

    // Typed text with a character the connection's set lacks.
    q.setSql(u("UPDATE S SET N = 'Ωmega' WHERE ID = 1"));
    try {
        q.execSql();
        ADD_FAILURE();
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.message(), db::msg::unrepresentable(u("Ω"), "WIN1252"));
    }
    db::Table t(c);
    t.setTableName("S");
    t.open();
    t.edit();
    EXPECT_THROW(t.fieldByName("N").setAsString(u("Ωmega")), quarvo::Error);
    t.cancel();
    c.commit();
    EXPECT_EQ(nonedb.bytes("SELECT CAST(N AS VARCHAR(20) CHARACTER SET OCTETS) FROM S"), "b");
}

// Through the server: the legacy database is attached in WIN1252 (after the
// first attachment found out), a row locked by another attachment is
// reported and stores nothing, and the retry stores Windows-1252.
TEST(ServerCharset, LegacyDatabaseOnTheServerAndALockedRow) {
    REQUIRE_TEST_SERVER();
    const QString database = quarvo::test::testServer() + ':' + quarvo::test::testServerDir() + "/charset-" +
                             QUuid::createUuid().toString(QUuid::Id128) + ".fdb";
    db::Connection::createDatabase(database, "SYSDBA", quarvo::test::testServerPassword(), "NONE");
    db::Connection a, b;
    for (db::Connection* c : {&a, &b}) {
        c->setDatabase(database);
        c->setUser("SYSDBA");
        c->setPassword(quarvo::test::testServerPassword());
        c->setLockTimeout(1);
        c->open();
        EXPECT_EQ(c->characterSet(), "WIN1252");
    }
    db::Query qa(a);
    qa.setSql("CREATE TABLE L (ID INTEGER NOT NULL PRIMARY KEY, N VARCHAR(20))");
    qa.execSql();
    a.commit();
    qa.setSql("INSERT INTO L VALUES (1, x'4A6F73E9')");
    qa.execSql();
    a.commit();
    qa.setSql("UPDATE L SET N = 'x' WHERE ID = 1");  // held, not committed
    qa.execSql();

    db::Table t(b);
    t.setTableName("L");
    t.open();
    EXPECT_EQ(t.fieldByName("N").asString(), u("José"));
    t.edit();
    t.fieldByName("N").setAsString(u("Antônio"));
    try {
        t.post();
        ADD_FAILURE() << "posted over a locked row";
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.sqlState(), "40001") << e.message().toStdString();
    }
    t.cancel();
    a.rollback();
    b.rollback();
    t.edit();
    t.fieldByName("N").setAsString(u("Antônio"));
    t.post();
    b.commit();
    qa.setSql("SELECT CAST(N AS VARCHAR(20) CHARACTER SET OCTETS) FROM L");
    qa.open();
    EXPECT_EQ(qa.field(0).asBytes(), "Ant\xF4nio");
    qa.close();
}

// ---- the window on a database without a character set ----------------------

namespace {

// Windows-1252 bytes written as binary literals, so the rows do not depend on
// the program's own encoding. A row named 'proibido' is refused.
const char* const legacySchema = R"(
CREATE TABLE CLIENTE (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), CIDADE VARCHAR(40), COD INTEGER,
  FOTO BLOB SUB_TYPE 0, U VARCHAR(40) CHARACTER SET UTF8, CHECK (NOME IS NULL OR NOME <> 'proibido'));
INSERT INTO CLIENTE VALUES (1, x'4A6F73E9', x'53E36F205061756C6F', NULL, 'foto', NULL);
INSERT INTO CLIENTE VALUES (2, 'Maria', 'Recife', NULL, NULL, NULL);
INSERT INTO CLIENTE VALUES (3, x'4A6FE36F', x'53E36F205061756C6F', NULL, NULL, NULL);
)";

class LegacyDatabase : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        legacy.exec(QString::fromLatin1(legacySchema));
        m.edtAlias->setText(legacy.path());
        w.click(m.btncon);
        ASSERT_TRUE(m.dtbSuporte.connected()) << boxes().join('\n').toStdString();
        ASSERT_EQ(m.dtbSuporte.characterSet(), "WIN1252");
    }
    // The bytes stored in CLIENTE.column of row `id`, committed work only.
    QByteArray stored(const char* column, int id) const {
        return legacy.bytes(QStringLiteral("SELECT CAST(%1 AS VARCHAR(60) CHARACTER SET OCTETS) FROM CLIENTE WHERE ID = %2")
                                .arg(column)
                                .arg(id));
    }
    QString seenText(const char* column, int id) {
        return seen(QStringLiteral("SELECT %1 FROM CLIENTE WHERE ID = %2").arg(column).arg(id));
    }

    TestDatabase legacy{QStringLiteral("NONE")};
};

}  // namespace

// The filter's accents reach the NONE column as its bytes, so the rows it
// names are the ones every bulk operation then works on; the grid shows them.
TEST_F(LegacyDatabase, FilterSetValueAndRenumberWorkOnTheRowsTheFilterNames) {
    browse("CLIENTE");
    filter(u("CIDADE = 'São Paulo'"));
    ASSERT_TRUE(m.Table.filtered());
    m.Table.fetchMore(10);
    ASSERT_EQ(m.Table.fetchedCount(), 2);
    EXPECT_EQ(cell(m, 0, 1), u("José"));
    EXPECT_EQ(cell(m, 1, 1), u("João"));
    EXPECT_EQ(cell(m, 0, 2), u("São Paulo"));

    const QString hostile = u("d'Ávila'); DELETE FROM CLIENTE; --");
    m.edtCampo->setText("NOME");
    m.edtValor->setText(hostile);
    w.click(m.btnProcessar);
    EXPECT_EQ(boxes(), QStringList{});
    const QByteArray hostile1252 = *db::TextCodec::windows1252().encode(hostile);
    EXPECT_EQ(stored("NOME", 1), hostile1252);
    EXPECT_EQ(stored("NOME", 3), hostile1252);
    EXPECT_EQ(stored("NOME", 2), "Maria");

    // Refused by the table: the statement changes nothing.
    m.edtValor->setText("proibido");
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.btnProcessar);
    EXPECT_EQ(boxes().size(), 1);
    m.dtbSuporte.rollback();
    EXPECT_EQ(stored("NOME", 1), hostile1252);

    // A character Windows-1252 lacks: a clear message, nothing stored.
    m.edtValor->setText(u("Ωmega"));
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.btnProcessar);
    EXPECT_EQ(boxes(), QStringList{systemError(db::msg::unrepresentable(u("Ω"), "WIN1252"))});
    m.dtbSuporte.rollback();
    EXPECT_EQ(stored("NOME", 1), hostile1252);

    browse("CLIENTE");
    filter(u("CIDADE = 'São Paulo'"));
    m.chkRepress->setChecked(true);
    m.edtCampo->setText("COD");
    m.edtValor->setText("10");
    w.click(m.btnProcessar);
    EXPECT_EQ(legacy.scalar("SELECT LIST(ID || '=' || COALESCE(COD, 'null'), ' ') FROM (SELECT ID, COD FROM CLIENTE ORDER BY ID)"),
              "1=10 2=null 3=11");
}

// "Cruzar Campo" into NONE columns stores Windows-1252, into the UTF8 column
// the server's conversion; a refused row stops the run with the rows before
// it kept.
TEST_F(LegacyDatabase, CopyStoresTheColumnsOwnBytes) {
    legacy.exec("UPDATE CLIENTE SET CIDADE = 'proibido' WHERE ID = 3");
    browse("CLIENTE");
    sortBy("ID");
    m.rbdString->setChecked(true);
    m.rbpString->setChecked(true);
    m.edtdoCampo->setText("NOME");
    m.pCampo->setText("U");
    w.click(m.SpeedButton4);
    EXPECT_EQ(boxes(), QStringList{});
    EXPECT_EQ(legacy.bytes("SELECT CAST(U AS VARCHAR(60) CHARACTER SET OCTETS) FROM CLIENTE WHERE ID = 1"), "Jos\xC3\xA9");

    browse("CLIENTE");
    sortBy("ID");
    m.edtdoCampo->setText("CIDADE");
    m.pCampo->setText("NOME");
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton4);
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("CHECK")) << shown[0].toStdString();
    EXPECT_EQ(stored("NOME", 1), saoPaulo1252);
    EXPECT_EQ(stored("NOME", 2), "Recife");
    EXPECT_EQ(stored("NOME", 3), "Jo\xE3o");  // refused: unchanged
}

// A Windows-1252 script reaches the database byte for byte; a refused line is
// listed and the others stay.
TEST_F(LegacyDatabase, ScriptReplayStoresTheFilesBytes) {
    const QString path = legacy.folder() + "/script.sql";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("INSERT INTO CLIENTE (ID, NOME, CIDADE) VALUES (4, 'Ant\xF4nio', 'Bel\xE9m')\r\n"
            "INSERT INTO CLIENTE (ID, NOME) VALUES (5, 'proibido')\r\n"
            "UPDATE CLIENTE SET CIDADE = 'Bras\xEDlia ''\x80''' WHERE NOME = 'Maria'\r\n");
    f.close();
    m.edtEnd->setText(path);
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.Button3);
    EXPECT_EQ(stored("NOME", 4), "Ant\xF4nio");
    EXPECT_EQ(stored("CIDADE", 4), "Bel\xE9m");
    EXPECT_EQ(stored("CIDADE", 2), "Bras\xEDlia '\x80'");
    EXPECT_EQ(m.memo->toPlainText(), "INSERT INTO CLIENTE (ID, NOME) VALUES (5, 'proibido')");
}

// The text panel on a binary BLOB and the SQL tab's command write Windows-1252.
TEST_F(LegacyDatabase, TextPanelAndSqlCommandWriteWindows1252) {
    browse("CLIENTE");
    sortBy("ID");
    m.Table.first();
    m.DBDadosCellClick(4);
    ASSERT_TRUE(m.pnlMemo->isVisible());
    ASSERT_EQ(m.memo->toPlainText(), "foto");
    m.memo->setPlainText(u("foto de São Paulo ção'); DELETE FROM CLIENTE; --"));
    w.click(m.btnConfMemo);
    EXPECT_EQ(boxes(), QStringList{});
    m.dtbSuporte.commit();
    EXPECT_EQ(stored("FOTO", 1), "foto de S\xE3o Paulo \xE7\xE3o'); DELETE FROM CLIENTE; --");

    // A character Windows-1252 lacks: refused, the stored text stays.
    m.DBDadosCellClick(4);
    m.memo->setPlainText(u("Ωmega"));
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.btnConfMemo);
    EXPECT_EQ(boxes(), QStringList{systemError(u("Campo 'FOTO': ") + db::msg::unrepresentable(u("Ω"), "WIN1252"))});
    m.Table.cancel();
    m.dtbSuporte.commit();
    EXPECT_EQ(stored("FOTO", 1), "foto de S\xE3o Paulo \xE7\xE3o'); DELETE FROM CLIENTE; --");

    m.memoscript->setPlainText(u("UPDATE CLIENTE SET CIDADE = 'Belém d''Ávila' WHERE NOME = 'Maria'"));
    scriptedDialogs().press(MsgButton::Yes).press(MsgButton::Ok);  // commit, "Commit Executado"
    w.click(m.Button2);
    EXPECT_EQ(stored("CIDADE", 2), "Bel\xE9m d'\xC1vila");

    m.memoscript->setPlainText(u("SELECT NOME FROM CLIENTE WHERE CIDADE = 'São Paulo' ORDER BY ID"));
    w.click(m.Button1);
    ASSERT_TRUE(m.qryScript.active());
    EXPECT_EQ(m.qryScript.field(0).asString(), u("José"));
}

// ---- UTF8 databases, and their columns in charset NONE -----------------------

namespace {

const char* const utf8Schema = R"(
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20), LEGADO VARCHAR(60) CHARACTER SET NONE);
INSERT INTO T VALUES (1, 'Café', NULL);
INSERT INTO T VALUES (2, 'Ωmega', 'abc');
INSERT INTO T VALUES (3, '東京', x'E9');
)";

class Utf8Database : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        connect(u(utf8Schema));
        ASSERT_EQ(m.dtbSuporte.characterSet(), "UTF8");
    }
    QByteArray stored(const char* column, int id) const {
        return db.bytes(QStringLiteral("SELECT CAST(%1 AS VARCHAR(80) CHARACTER SET OCTETS) FROM T WHERE ID = %2")
                            .arg(column)
                            .arg(id));
    }
    void processar(const QString& column, const QString& value) {
        m.edtCampo->setText(column);
        m.edtValor->setText(value);
        w.click(m.btnProcessar);
    }
};

}  // namespace

TEST_F(Utf8Database, EveryCharacterRoundTripsThroughGridAndSetValue) {
    browse("T");
    sortBy("ID");
    EXPECT_EQ(cell(m, 1, 1), u("Ωmega"));
    EXPECT_EQ(cell(m, 2, 1), u("東京"));
    EXPECT_EQ(cell(m, 2, 2), u("é"));

    filter("ID = 1");
    processar("NOME", u("東京 Ωmega"));
    EXPECT_EQ(boxes(), QStringList{});
    EXPECT_EQ(stored("NOME", 1), u("東京 Ωmega").toUtf8());
    EXPECT_EQ(m.sql.sql().at(1), u("NOME= '東京 Ωmega'"));
}

// The program's own statements and posts give a NONE column Windows-1252,
// whatever it held before (nothing, plain ASCII or Windows-1252); text
// Windows-1252 lacks is refused with nothing stored in its place.
TEST_F(Utf8Database, NoneColumnsGetWindows1252FromSetValueAndCopy) {
    browse("T");
    const QString hostile = u("André d'Ávila'); DELETE FROM T; --");
    processar("LEGADO", hostile);
    EXPECT_EQ(boxes(), QStringList{});
    EXPECT_TRUE(m.sql.sql().at(1).startsWith("LEGADO= x'416E6472E9")) << m.sql.sql().at(1).toStdString();
    for (int id : {1, 2, 3}) EXPECT_EQ(stored("LEGADO", id), *db::TextCodec::windows1252().encode(hostile)) << id;
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM T"), "3");

    processar("LEGADO", "plain");  // ASCII stays a readable literal
    EXPECT_EQ(m.sql.sql().at(1), "LEGADO= 'plain'");
    EXPECT_EQ(stored("LEGADO", 2), "plain");

    scriptedDialogs().press(MsgButton::Ok);
    processar("LEGADO", u("東京"));
    EXPECT_EQ(boxes(), QStringList{systemError(u("Campo 'LEGADO': ") + db::msg::unrepresentable(u("東京"), "WIN1252"))});
    EXPECT_EQ(stored("LEGADO", 2), "plain");

    // "Cruzar Campo" from the UTF8 column: the row with "Ωmega" is refused,
    // the rows before it keep their Windows-1252 text.
    browse("T");
    sortBy("ID");
    m.rbdString->setChecked(true);
    m.rbpString->setChecked(true);
    m.edtdoCampo->setText("NOME");
    m.pCampo->setText("LEGADO");
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton4);
    EXPECT_EQ(boxes(), QStringList{systemError(u("Campo 'LEGADO': ") + db::msg::unrepresentable(u("Ω"), "WIN1252"))});
    EXPECT_EQ(stored("LEGADO", 1), "Caf\xE9");
    EXPECT_EQ(stored("LEGADO", 2), "plain");
    EXPECT_EQ(stored("LEGADO", 3), "plain");
    m.dtbSuporte.rollback();
}

// ---- a database without a character set whose columns have sets of their own ----

namespace {

// Each column's letters as its own set's bytes, written as binary literals.
// LEG is NONE: Windows-1252 in row 1, valid UTF-8 in row 2, and a byte that
// reads '£' in Windows-1252 and 'Ł' in Windows-1250 in row 3.
const char* const mixedSchema = R"(
CREATE TABLE MISTO (ID INTEGER NOT NULL PRIMARY KEY, RU VARCHAR(20) CHARACTER SET WIN1251,
  PL VARCHAR(20) CHARACTER SET WIN1250, LT VARCHAR(20) CHARACTER SET ISO8859_1, LEG VARCHAR(20),
  CH CHAR(6) CHARACTER SET WIN1251, NOTA BLOB SUB_TYPE 1 CHARACTER SET WIN1251);
INSERT INTO MISTO VALUES (1, x'C8E2E0ED', x'A3F3649F', x'41E7E36F', x'4A6F73E9', x'C4E0', x'C4E0');
INSERT INTO MISTO VALUES (2, 'abc', 'abc', 'abc', x'C3A9', NULL, NULL);
INSERT INTO MISTO VALUES (3, NULL, NULL, NULL, x'A3', NULL, NULL);
)";

const QStringList mixedColumns{"ID", "RU", "PL", "LT", "LEG", "CH", "NOTA"};

class MixedSets : public WindowTest {
protected:
    explicit MixedSets(Where where = Where::Embedded) : WindowTest(where) {}
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        if (onServer()) {
            const QString name = quarvo::test::testServer() + ':' + quarvo::test::testServerDir() + "/mixed-" +
                                 QUuid::createUuid().toString(QUuid::Id128) + ".fdb";
            db::Connection::createDatabase(name, "SYSDBA", quarvo::test::testServerPassword(), "NONE");
            mixed = quarvo::test::TestDatabase::onServer(name, quarvo::test::testServerPassword());
        } else {
            mixed = quarvo::test::TestDatabase::embedded("NONE");
        }
        mixed->exec(QString::fromLatin1(mixedSchema));
    }
    bool onServer() const { return !db.password().isEmpty(); }
    void connectMixed() {
        m.edtAlias->setText(mixed->database());
        m.dtbSuporte.setPassword(mixed->password());
        w.click(m.btncon);
        ASSERT_TRUE(m.dtbSuporte.connected()) << boxes().join('\n').toStdString();
        ASSERT_EQ(m.dtbSuporte.characterSet(), "NONE");
        browse("MISTO");
        sortBy("ID");
    }
    // The bytes stored, committed work only.
    QByteArray stored(const char* column, int id) const {
        return mixed->bytes(QStringLiteral("SELECT CAST(%1 AS VARCHAR(60) CHARACTER SET OCTETS) FROM MISTO WHERE ID = %2")
                                .arg(column)
                                .arg(id));
    }
    int column(const QString& name) const { return int(mixedColumns.indexOf(name)); }
    // Every row as the grid shows it, "a|b|..."; a memo by its text.
    QStringList gridRows() {
        QStringList out;
        m.Table.fetchMore(100);
        for (int r = 0; r < m.Table.fetchedCount(); ++r) {
            QStringList cells;
            for (int c = 0; c + 1 < mixedColumns.size(); ++c) cells << cell(m, r, c);
            m.Table.moveTo(r);
            cells << (m.Table.fieldByName("NOTA").isNull() ? QStringLiteral("(NULL)") : m.Table.fieldByName("NOTA").asString());
            for (QString& t : cells)
                if (t.isEmpty()) t = QStringLiteral("(NULL)");  // the rows here hold no empty text
            out << cells.join(u'|');
        }
        return out;
    }
    // Types `text` into a cell through the grid's editor; the row posts when
    // the cursor leaves it.
    void typeInto(int row, const QString& name, const QString& text) {
        auto* grid = static_cast<GridView*>(m.DBDados);
        grid->setFocus();
        grid->setCurrentIndex(m.dtstable.index(row, column(name)));
        QApplication::processEvents();
        QTest::keyClick(grid, 'x');
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << "no editor opened";
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
    }
    void processar(const QString& column, const QString& value) {
        m.edtCampo->setText(column);
        m.edtValor->setText(value);
        w.click(m.btnProcessar);
    }
    TfrmHistorico& openHistory() {
        w.click(m.btnHistorico);
        quarvo::test::settle();
        EXPECT_TRUE(m.frmHistorico && m.frmHistorico->isVisible());
        return *m.frmHistorico;
    }
    // The rows of the history's entry `row`, "a|b|c" a line.
    QStringList historyLines(int row) {
        TfrmHistorico& h = *m.frmHistorico;
        h.lstHistorico->selectRow(row);
        quarvo::test::settle();
        QStringList out;
        const QAbstractItemModel* model = h.lstLinhas->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c) cells << model->index(r, c).data().toString();
            while (!cells.isEmpty() && cells.last().isEmpty()) cells.removeLast();
            out << cells.join(u'|');
        }
        return out;
    }
    // The history's entry `row` exported, its first sheet "a|b|c" a line.
    QStringList exportedLines(int row) {
        TfrmHistorico& h = *m.frmHistorico;
        h.lstHistorico->selectRow(row);
        quarvo::test::settle();
        const QString path = mixed->folder() + "/historico-" + QString::number(++exports_) + ".xlsx";
        scriptedDialogs().chooseFile(path).press(MsgButton::Ok);
        w.click(h.btnExportar);
        scriptedDialogs().take();
        QProcess reader;
        reader.start("/usr/bin/python3", {"-c", R"py(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
for r in book.worksheets[0].iter_rows():
    cells = ["" if c.value is None else str(c.value) for c in r]
    while cells and cells[-1] == "": cells.pop()
    print("|".join(cells))
)py", path});
        EXPECT_TRUE(reader.waitForFinished(120'000) && reader.exitCode() == 0) << reader.readAllStandardError().toStdString();
        return QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    // Empties the table through "Empty na Tabela" (recorded whole), then
    // checks that the history window and its export list every row exactly
    // as the grid showed it.
    void historyShowsWhatTheGridShows(const QStringList& expectedGrid) {
        connectMixed();
        const QStringList grid = gridRows();
        EXPECT_EQ(grid, expectedGrid);
        scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
        w.click(m.SpeedButton7);
        ASSERT_EQ(boxes().size(), 2);
        ASSERT_EQ(mixed->scalar("SELECT COUNT(*) FROM MISTO"), "0");
        openHistory();
        QStringList expected{"Tabela|Tipo|" + mixedColumns.join(u'|')};
        for (const QString& row : grid) expected << u("MISTO|excluída|") + row;
        EXPECT_EQ(historyLines(0), expected);
        EXPECT_EQ(exportedLines(0), expected);
    }

    // "Cruzar Campo" (the batched walk) from RU into CH and from LT into the
    // NONE column: each value converted into its target's set.
    void copyKeepsEachColumnsSet() {
        browse("MISTO");
        sortBy("ID");
        m.rbdString->setChecked(true);
        m.rbpString->setChecked(true);
        for (const auto& [from, to] : {std::pair{"RU", "CH"}, std::pair{"LT", "LEG"}}) {
            m.edtdoCampo->setText(from);
            m.pCampo->setText(to);
            w.click(m.SpeedButton4);
            EXPECT_EQ(boxes(), QStringList{}) << from;
        }
        EXPECT_EQ(stored("CH", 1), "\xC8\xE2\xE0\xED  ");
        EXPECT_EQ(stored("CH", 2), "abc   ");
        EXPECT_EQ(stored("LEG", 1), "A\xE7\xE3o");
        EXPECT_EQ(mixed->scalar("SELECT COUNT(*) FROM MISTO WHERE ID = 3 AND CH IS NULL AND LEG IS NULL"), "1");
        EXPECT_EQ(gridRows().value(0), u("1|Иван|Łódź|Ação|Ação|Иван|Да"));
    }

    std::unique_ptr<quarvo::test::TestDatabase> mixed;
    int exports_ = 0;
};

class MixedSetsOnServer : public MixedSets {
protected:
    MixedSetsOnServer() : MixedSets(Where::Server) {}
};

}  // namespace

// Each column shows its own set's letters; the NONE column by the legacy
// rule (Windows-1252, valid UTF-8 as UTF-8); text typed in the grid goes in
// the column's own set, and a letter that set lacks is refused.
TEST_F(MixedSets, TheGridShowsAndWritesEachColumnInItsOwnSet) {
    connectMixed();
    EXPECT_EQ(gridRows(), (QStringList{u("1|Иван|Łódź|Ação|José|Да|Да"), u("2|abc|abc|abc|é|(NULL)|(NULL)"),
                                       u("3|(NULL)|(NULL)|(NULL)|£|(NULL)|(NULL)")}));

    typeInto(1, "RU", u("Пётр"));
    typeInto(1, "PL", u("Żółć"));
    typeInto(1, "LT", u("Pão"));
    typeInto(1, "LEG", u("Açúcar"));
    typeInto(1, "CH", u("Юг"));
    QTest::keyClick(m.DBDados, Qt::Key_Up);
    QApplication::processEvents();
    EXPECT_EQ(boxes(), QStringList{});
    EXPECT_EQ(m.Table.state(), db::DataSetState::Browse);
    EXPECT_EQ(gridRows().value(1), u("2|Пётр|Żółć|Pão|Açúcar|Юг|(NULL)"));
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton9);  // commit
    boxes();
    EXPECT_EQ(stored("RU", 2), "\xCF\xB8\xF2\xF0");
    EXPECT_EQ(stored("PL", 2), "\xAF\xF3\xB3\xE6");
    EXPECT_EQ(stored("LT", 2), "P\xE3o");
    EXPECT_EQ(stored("LEG", 2), "A\xE7\xFA" "car");
    EXPECT_EQ(stored("CH", 2), "\xDE\xE3    ");

    // A letter the column's set lacks: a message naming it, nothing posted.
    scriptedDialogs().press(MsgButton::Ok);
    typeInto(0, "RU", u("Ωmega"));
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(db::msg::unrepresentable(u("Ω"), "WIN1251"))) << shown[0].toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::keyClick(m.DBDados, Qt::Key_Escape);
    QApplication::processEvents();
    m.dtbSuporte.rollback();
    EXPECT_EQ(stored("RU", 1), "\xC8\xE2\xE0\xED");
}

// "Grava Campo" writes each column's text in its own set (as a binary
// literal introduced by the set's name); the history records and shows the
// old and new text as the grid does. Typed SQL still goes in the legacy set:
// a literal compared with a WIN1251 column is taken as those bytes in
// WIN1251, so Cyrillic is written there as x'..'.
TEST_F(MixedSets, SetValueWritesEachColumnsSetAndTheHistoryShowsIt) {
    connectMixed();
    filter("ID = 1");
    const struct {
        const char* column;
        const char* value;
        QByteArray bytes;
    } cases[] = {
        {"RU", "Сергей", "\xD1\xE5\xF0\xE3\xE5\xE9"},
        {"PL", "Źdźbło", "\x8F\x64\x9F\x62\xB3o"},
        {"LT", "Ilhéu", "Ilh\xE9u"},
        {"LEG", "Ação", "A\xE7\xE3o"},
        {"CH", "Юг", "\xDE\xE3    "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        processar(c.column, u(c.value));
        EXPECT_EQ(boxes(), QStringList{});
        EXPECT_EQ(stored(c.column, 1), c.bytes);
    }
    EXPECT_EQ(m.sql.sql().at(1), "CH= _WIN1251 x'DEE3'");
    EXPECT_EQ(stored("RU", 2), "abc");
    EXPECT_EQ(stored("LEG", 2), "\xC3\xA9");
    EXPECT_EQ(gridRows().value(0), u("1|Сергей|Źdźbło|Ilhéu|Ação|Юг|Да"));

    openHistory();
    EXPECT_EQ(historyLines(0), (QStringList{"Tabela|Tipo|ID|CH (antes)|CH (depois)", u("MISTO|alterada|1|Да|Юг")}));
    EXPECT_EQ(historyLines(1), (QStringList{"Tabela|Tipo|ID|LEG (antes)|LEG (depois)", u("MISTO|alterada|1|José|Ação")}));
    EXPECT_EQ(historyLines(2), (QStringList{"Tabela|Tipo|ID|LT (antes)|LT (depois)", u("MISTO|alterada|1|Ação|Ilhéu")}));
    EXPECT_EQ(historyLines(3), (QStringList{"Tabela|Tipo|ID|PL (antes)|PL (depois)", u("MISTO|alterada|1|Łódź|Źdźbło")}));
    EXPECT_EQ(historyLines(4), (QStringList{"Tabela|Tipo|ID|RU (antes)|RU (depois)", u("MISTO|alterada|1|Иван|Сергей")}));
    EXPECT_EQ(exportedLines(4), historyLines(4));

    // Undo binds the recorded values: the column gets its own bytes back.
    scriptedDialogs().press(MsgButton::Yes).press(MsgButton::Ok);
    w.click(m.frmHistorico->btnDesfazer);
    boxes();
    EXPECT_EQ(stored("RU", 1), "\xC8\xE2\xE0\xED");
    EXPECT_EQ(stored("PL", 1), "\x8F\x64\x9F\x62\xB3o");

    // Text the column's set lacks: refused with the set named, nothing stored.
    browse("MISTO");
    filter("ID = 1");
    scriptedDialogs().press(MsgButton::Ok);
    processar("RU", u("Ωmega"));
    EXPECT_EQ(boxes(), QStringList{systemError(u("Campo 'RU': ") + db::msg::unrepresentable(u("Ω"), "WIN1251"))});
    m.dtbSuporte.rollback();
    EXPECT_EQ(stored("RU", 1), "\xC8\xE2\xE0\xED");

    // Filters: ASCII and the legacy set's letters as typed; the letters of a
    // column in another set as their bytes.
    filter(u("LEG = 'Ação' AND LT = 'Ilhéu' AND RU = x'C8E2E0ED' AND PL = x'8F649F62B36F'"));
    m.Table.fetchMore(10);
    EXPECT_EQ(m.Table.fetchedCount(), 1);
}

TEST_F(MixedSets, CopyKeepsEachColumnsSet) {
    connectMixed();
    copyKeepsEachColumnsSet();
}

TEST_F(MixedSets, TheHistoryAndItsExportShowWhatTheGridShows) {
    historyShowsWhatTheGridShows({u("1|Иван|Łódź|Ação|José|Да|Да"), u("2|abc|abc|abc|é|(NULL)|(NULL)"),
                                  u("3|(NULL)|(NULL)|(NULL)|£|(NULL)|(NULL)")});
}

// Under another legacy setting the NONE column reads in that set, in the
// grid and in the history alike.
TEST_F(MixedSets, TheHistoryFollowsTheLegacySettingAsTheGridDoes) {
    LegacySetting setting("WIN1250");
    historyShowsWhatTheGridShows({u("1|Иван|Łódź|Ação|José|Да|Да"), u("2|abc|abc|abc|é|(NULL)|(NULL)"),
                                  u("3|(NULL)|(NULL)|(NULL)|Ł|(NULL)|(NULL)")});
}

// Through the server: browsed, copied by the batched walk, edited in the
// grid and written by "Grava Campo" in each column's set.
TEST_F(MixedSetsOnServer, BrowsedEditedAndWrittenInEachColumnsSet) {
    connectMixed();
    EXPECT_EQ(gridRows().value(0), u("1|Иван|Łódź|Ação|José|Да|Да"));
    copyKeepsEachColumnsSet();
    typeInto(1, "RU", u("Пётр"));
    typeInto(1, "LEG", u("Açúcar"));
    QTest::keyClick(m.DBDados, Qt::Key_Up);
    QApplication::processEvents();
    EXPECT_EQ(boxes(), QStringList{});
    filter("ID = 1");
    processar("PL", u("Źdźbło"));
    EXPECT_EQ(boxes(), QStringList{});
    EXPECT_EQ(stored("PL", 1), "\x8F\x64\x9F\x62\xB3o");
    EXPECT_EQ(stored("RU", 2), "\xCF\xB8\xF2\xF0");
    EXPECT_EQ(stored("LEG", 2), "A\xE7\xFA" "car");
}

// Typed SQL goes in the legacy set, its quoted names in UTF-8 as the
// catalogue holds them: a replayed Windows-1252 script and the SQL tab reach
// a table whose name has accents and the NONE column's bytes.
TEST_F(MixedSets, ScriptsAndTheSqlTabGoInTheLegacySet) {
    mixed->exec(u("CREATE TABLE \"AÇÃO\" (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20));"));
    connectMixed();
    const QString path = mixed->folder() + "/script.sql";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("INSERT INTO \"A\xC7\xC3O\" (ID, NOME) VALUES (1, 'Jos\xE9')\r\n"
            "UPDATE MISTO SET LEG = 'Bel\xE9m', RU = x'C4E0' WHERE ID = 2\r\n");
    f.close();
    m.edtEnd->setText(path);
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.Button3);
    boxes();
    EXPECT_EQ(m.memo->toPlainText(), "");
    EXPECT_EQ(mixed->bytes(u("SELECT CAST(NOME AS VARCHAR(20) CHARACTER SET OCTETS) FROM \"AÇÃO\"")), "Jos\xE9");
    EXPECT_EQ(stored("LEG", 2), "Bel\xE9m");
    EXPECT_EQ(stored("RU", 2), "\xC4\xE0");

    m.memoscript->setPlainText(u("SELECT NOME FROM \"AÇÃO\" WHERE NOME = 'José'"));
    w.click(m.Button1);
    ASSERT_TRUE(m.qryScript.active()) << boxes().join('\n').toStdString();
    EXPECT_EQ(m.qryScript.field(0).asString(), u("José"));
    browse(u("\"AÇÃO\""));
    EXPECT_EQ(cell(m, 0, 1), u("José"));
}
