// The program on each server version shops run (Firebird 3, 5, 4 and 2.5)
// and on databases of SQL dialect 1: what a connection learns at the attach
// (version, capabilities, the bindings the server took), and the window
// connecting, browsing and writing ("Grava Campo") there.

#include "support/mainwindow.h"
#include "support/scripteddialogs.h"
#include "support/testdb.h"
#include "support/windowfixture.h"

#include "db/connection.h"
#include "db/fb.h"
#include "db/field.h"
#include "db/query.h"
#include "db/table.h"
#include "main/uFrmQuarvo.h"

#include <ibase.h>

using namespace quarvo;
using namespace quarvo::test;

namespace {

// How each server names itself in the status line.
QString engineOf(ServerTarget t)
{
    switch (t) {
    case ServerTarget::Firebird3: return QStringLiteral("Firebird 3.");
    case ServerTarget::Firebird5: return QStringLiteral("Firebird 5.");
    case ServerTarget::Firebird4: return QStringLiteral("Firebird 4.");
    case ServerTarget::Firebird25: return QStringLiteral("Firebird 2.5.");
    }
    return {};
}

// Types every server and dialect has; in dialect 1 DATE holds a time of day
// too and NUMERIC(15,2) is stored as a double.
const char* const schema = R"(
CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), SALDO NUMERIC(15,2), DESDE DATE);
INSERT INTO CLIENTES VALUES (1, 'Ana', 10.5, '2024-01-02');
INSERT INTO CLIENTES VALUES (2, 'Bruno', NULL, NULL);
INSERT INTO CLIENTES VALUES (3, 'Ção', -3.25, '2023-12-31');
)";

// A dialect 1 database takes DDL only from a client of dialect 1 (the
// program's statements are of dialect 3), as the legacy programs that made
// such databases were: the schema goes in through an attachment of its own.
void execInDialect(const QString& database, const QString& password, int dialect, const QStringList& statements)
{
    using namespace db::fb;
    Status st;
    Ref<IXpbBuilder> dpb(util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
    dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&st, isc_dpb_password, password.toUtf8().constData());
    dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    Ref<IProvider> provider(master()->getDispatcher());
    Ref<IAttachment> att(provider->attachDatabase(&st, database.toUtf8().constData(), dpb->getBufferLength(&st),
                                                  dpb->getBuffer(&st)));
    for (const QString& statement : statements) {
        const QByteArray sql = statement.toUtf8();
        Ref<ITransaction> tra(att->startTransaction(&st, 0, nullptr));
        att->execute(&st, tra.get(), unsigned(sql.size()), sql.constData(), unsigned(dialect), nullptr, nullptr,
                     nullptr, nullptr);
        tra->commit(&st);
        tra.take();
    }
    att->detach(&st);
    att.take();
}

struct Case {
    ServerTarget target;
    int dialect;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(serverTargetName(info.param.target)) + "_dialect" + std::to_string(info.param.dialect);
}

std::vector<Case> everyServerAndDialect()
{
    std::vector<Case> cases;
    for (ServerTarget t : serverTargetsWith(ServerFeature::Browse))
        for (int dialect : {3, 1}) cases.push_back({t, dialect});
    return cases;
}

class Attach : public ::testing::TestWithParam<Case> {
protected:
    ServerTarget target() const { return GetParam().target; }
    int dialect() const { return GetParam().dialect; }
    void SetUp() override
    {
        REQUIRE_TEST_SERVER_WITH(target(), ServerFeature::Browse);
        db = TestDatabase::onServer(serverDatabase(target(), dialect()), testServerPassword(target()));
        execInDialect(db->database(), db->password(), dialect(), TestDatabase::splitScript(QString::fromUtf8(schema)));
    }
    std::unique_ptr<TestDatabase> db;
};

// The attach goes through on every server and dialect (2.5 refused an
// unknown item in the attach's parameters; a dialect 1 database refused the
// binding of TIME WITH TIME ZONE), and the connection knows what its server
// can do: the newer types bound as text from Firebird 4 on (in dialect 1
// too, where TIME types do not exist), BOOLEAN and identity columns from
// Firebird 3 on.
TEST_P(Attach, ConnectsAndKnowsWhatTheServerCan)
{
    auto c = db->connect();
    c->open();
    EXPECT_TRUE(c->serverDescription().startsWith(engineOf(target()))) << c->serverDescription().toStdString();
    const db::ServerCapabilities caps = c->capabilities();
    const bool newTypes = serverHas(target(), ServerFeature::NewTypes);
    EXPECT_EQ(caps.numbersAsText, newTypes);
    EXPECT_EQ(caps.zonedTypesAsText, newTypes);
    EXPECT_EQ(caps.readConsistency, serverHas(target(), ServerFeature::ReadConsistency));
    EXPECT_EQ(caps.booleanType, target() != ServerTarget::Firebird25);
    EXPECT_EQ(caps.identityColumns, target() != ServerTarget::Firebird25);
    EXPECT_EQ(c->characterSet(), "UTF8");

    // The table reads through the data layer as through any other.
    EXPECT_EQ(rowsOf(*c, "SELECT ID, NOME, CAST(SALDO AS VARCHAR(20)) FROM CLIENTES ORDER BY ID"),
              (QStringList{"1|Ana|10.50", "2|Bruno|null", QString::fromUtf8("3|Ção|-3.25")}));
    // CURRENT_TIMESTAMP is zoned from Firebird 4 on, in dialect 1 too.
    {
        db::Query q(*c);
        q.setSql("SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE");
        q.open();
        EXPECT_EQ(q.field(0).dataType(), newTypes ? db::ftDateTimeTZ : db::ftDateTime);
        EXPECT_FALSE(q.field(0).asString().isEmpty());
    }
    if (newTypes) {
        // What the server took is what it sends: INT128 arrives as text.
        db::Query q(*c);
        q.setSql("SELECT CAST(170141183460469231731687303715884105727 AS INT128) FROM RDB$DATABASE");
        q.open();
        EXPECT_EQ(q.field(0).asString(), "170141183460469231731687303715884105727");
    }
    c->close();
    // A second open of the same connection learns it all again.
    c->open();
    EXPECT_EQ(c->capabilities().zonedTypesAsText, newTypes);
}

INSTANTIATE_TEST_SUITE_P(Servers, Attach, ::testing::ValuesIn(everyServerAndDialect()), caseName);

// The window on a database of each server and dialect: the status line
// names the engine, the table shows and filters.
class WindowOnServer : public Attach {};

TEST_P(WindowOnServer, ConnectsAndBrowses)
{
    TestWindow win(*db);
    TfrmQuarvo& m = win.m();
    ASSERT_TRUE(win.connect()) << win.boxes().join('\n').toStdString();
    EXPECT_TRUE(m.lblStatusConexao->text().startsWith(
        QStringLiteral("Servidor: %1 (%2").arg(db->database(), engineOf(target()))))
        << m.lblStatusConexao->text().toStdString();
    ASSERT_TRUE(win.browse("CLIENTES")) << win.boxes().join('\n').toStdString();
    EXPECT_EQ(win.grid(2), (QStringList{"1|Ana", "2|Bruno", QString::fromUtf8("3|Ção")}));
    win.filter("SALDO < 0");
    EXPECT_EQ(win.grid(2), QStringList{QString::fromUtf8("3|Ção")});
    EXPECT_TRUE(win.boxes().isEmpty());
}

// "Grava Campo" writes text and a number there, and the grid shows it.
TEST_P(WindowOnServer, GravaCampoWrites)
{
    if (!serverHas(target(), ServerFeature::WritePaths)) GTEST_SKIP() << serverLacks(target(), ServerFeature::WritePaths);
    TestWindow win(*db);
    AppWindows& w = win.w;
    TfrmQuarvo& m = win.m();
    ASSERT_TRUE(win.connect()) << win.boxes().join('\n').toStdString();
    ASSERT_TRUE(win.browse("CLIENTES")) << win.boxes().join('\n').toStdString();
    win.filter("SALDO < 0");
    m.edtFiltro->setText("ID <> 2");
    m.edtCampo->setText("NOME");
    m.edtValor->setText(QString::fromUtf8("Zé"));
    w.click(m.btnProcessar);
    EXPECT_TRUE(win.boxes().isEmpty());
    EXPECT_EQ(db->rows("SELECT ID, NOME FROM CLIENTES ORDER BY ID"),
              (QStringList{QString::fromUtf8("1|Zé"), "2|Bruno", QString::fromUtf8("3|Zé")}));
    m.edtFiltro->setText("ID = 2");
    m.edtCampo->setText("SALDO");
    m.edtValor->setText("7.25");
    w.click(m.btnProcessar);
    EXPECT_TRUE(win.boxes().isEmpty());
    EXPECT_EQ(db->scalar("SELECT CAST(SALDO AS VARCHAR(20)) FROM CLIENTES WHERE ID = 2"), "7.25");
    // Reopened with the filter it had.
    ASSERT_TRUE(m.Table.active());
    EXPECT_EQ(win.grid(2), QStringList{QString::fromUtf8("3|Zé")});
}

INSTANTIATE_TEST_SUITE_P(Servers, WindowOnServer, ::testing::ValuesIn(everyServerAndDialect()), caseName);

}  // namespace
