// Hostile text in every box the operator types into on a path that changes
// data: the value is stored exactly as typed, or the operation is refused
// with a short, clear message and nothing changes. Only the filter and the
// SQL tab take SQL by design; no other box can change what a statement does.

#include "support/windowfixture.h"
#include "support/faults.h"

#include <QLineEdit>
#include <QRegularExpression>

using namespace quarvo;
using namespace quarvo::test;

namespace {

struct Hostile {
    const char* name;
    QString text;
};

const QList<Hostile>& hostileValues() {
    static const QList<Hostile> values = {
        {"quote", "O'Brien"},
        {"injection", "x'; DELETE FROM T; --"},
        {"semicolon", ";"},
        {"line_comment", "-- nada"},
        {"block_comment", "/* nada"},
        {"double_quote", "a\"b"},
        {"NUL", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")},
        {"text_64KiB", QString(64 * 1024, u'x')},
        {"non_Latin", QStringLiteral("日本語 Ελληνικά Русский עברית")},
        {"empty", ""},
        {"blanks", "   "},
    };
    return values;
}

// How a box takes a value: stored as typed in a column, or refused.
enum class Takes { Stored, Refused };

struct Box {
    const char* name;
    // Puts the text into the box and runs the path (the other boxes hold good values).
    std::function<void(FaultWindow&, const QString&)> run;
    // The column of T that holds the value when it is stored.
    const char* column;
    // Whether the value is a literal (stored) or a name or number (refused
    // unless it happens to be a good one).
    std::function<Takes(const QString&)> takes;
};

Takes refusedAlways(const QString&) { return Takes::Refused; }

const QList<Box>& boxes() {
    static const QList<Box> list = {
        {"set_value_Valor",
         [](FaultWindow& f, const QString& v) {
             f.m().chkRepress->setChecked(false);
             f.m().edtArquivo->setEditText("T");
             f.m().edtCampo->setText("S");
             f.m().edtValor->setText(v);
             f.w.click(f.m().btnProcessar);
         },
         "S",
         // A text longer than the column is refused by the database.
         [](const QString& v) { return v.size() <= 100 ? Takes::Stored : Takes::Refused; }},
        {"set_value_Campo",
         [](FaultWindow& f, const QString& v) {
             f.m().edtArquivo->setEditText("T");
             f.m().edtCampo->setText(v);
             f.m().edtValor->setText("novo");
             f.w.click(f.m().btnProcessar);
         },
         nullptr, refusedAlways},
        {"set_value_table_name",
         [](FaultWindow& f, const QString& v) {
             f.m().edtArquivo->setEditText(v);
             f.m().edtCampo->setText("S");
             f.m().edtValor->setText("novo");
             f.w.click(f.m().btnProcessar);
         },
         nullptr, refusedAlways},
        {"renumber_Valor",
         [](FaultWindow& f, const QString& v) {
             f.m().chkRepress->setChecked(true);
             f.m().edtCampo->setText("N");
             f.m().edtValor->setText(v);
             f.w.click(f.m().btnProcessar);
             f.m().chkRepress->setChecked(false);
         },
         nullptr, refusedAlways},
        {"renumber_Campo",
         [](FaultWindow& f, const QString& v) {
             f.m().chkRepress->setChecked(true);
             f.m().edtCampo->setText(v);
             f.m().edtValor->setText("1");
             f.w.click(f.m().btnProcessar);
             f.m().chkRepress->setChecked(false);
         },
         nullptr, refusedAlways},
        {"Str_Zeros_width",
         [](FaultWindow& f, const QString& v) {
             f.m().edtCampo->setText("Z");
             f.m().edtZeros->setText(v);
             f.w.click(f.m().Button5);
         },
         nullptr, refusedAlways},
        {"Str_Zeros_Campo",
         [](FaultWindow& f, const QString& v) {
             f.m().edtCampo->setText(v);
             f.m().edtZeros->setText("4");
             f.w.click(f.m().Button5);
         },
         nullptr, refusedAlways},
        {"copy_source",
         [](FaultWindow& f, const QString& v) {
             f.m().rbdString->setChecked(true);
             f.m().rbpString->setChecked(true);
             f.m().edtdoCampo->setText(v);
             f.m().pCampo->setText("S");
             f.w.click(f.m().SpeedButton4);
         },
         nullptr, refusedAlways},
        {"copy_target",
         [](FaultWindow& f, const QString& v) {
             f.m().rbdString->setChecked(true);
             f.m().rbpString->setChecked(true);
             f.m().edtdoCampo->setText("S");
             f.m().pCampo->setText(v);
             f.w.click(f.m().SpeedButton4);
         },
         nullptr, refusedAlways},
        {"arithmetic_Campo",
         [](FaultWindow& f, const QString& v) {
             f.m().edtArquivo->setEditText("T");
             f.m().Edit1->setText(v);
             f.m().Edit2->setText("1");
             f.w.click(f.m().SpeedButton5);
         },
         nullptr, refusedAlways},
        {"arithmetic_Valor",
         [](FaultWindow& f, const QString& v) {
             f.m().edtArquivo->setEditText("T");
             f.m().Edit1->setText("N");
             f.m().Edit2->setText(v);
             f.w.click(f.m().SpeedButton5);
         },
         nullptr, refusedAlways},
        {"arithmetic_table_name",
         [](FaultWindow& f, const QString& v) {
             f.m().edtArquivo->setEditText(v);
             f.m().Edit1->setText("N");
             f.m().Edit2->setText("1");
             f.w.click(f.m().SpeedButton5);
         },
         nullptr, refusedAlways},
        // The browsed table's name then reaches the deletions.
        {"Abrir_Arquivo_table_name",
         [](FaultWindow& f, const QString& v) {
             f.m().edtArquivo->setEditText(v);
             f.w.click(f.m().btnAbrir);
         },
         nullptr, refusedAlways},
        {"sort_order",
         [](FaultWindow& f, const QString& v) {
             f.m().EDToRDEM->setText(v);
             f.w.click(f.m().Ordem);
         },
         nullptr,
         // An empty or blank order is the natural order: nothing to refuse.
         [](const QString& v) { return v.trimmed().isEmpty() ? Takes::Stored : Takes::Refused; }},
        {"text_panel",
         [](FaultWindow& f, const QString& v) {
             f.clickCell(2, 4);  // ID 3, X
             f.m().memo->setPlainText(v);
             f.w.click(f.m().btnConfMemo);
             f.w.click(f.m().SpeedButton9);
         },
         "X", [](const QString&) { return Takes::Stored; }},
    };
    return list;
}

// A message names what was refused, but a box never grows past what a
// screen can show: a typed text is quoted in part only.
constexpr qsizetype longestClearMessage = 1000;

class HostileInput : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        db->exec(faultSchema());
        ASSERT_TRUE(f.connect()) << f.boxes().join('\n').toStdString();
        f.answerEverything();
    }
    // T and U as created, and the window browsing T with nothing pending.
    void reset() {
        f.m().dtbSuporte.rollback();
        f.m().Table.close();
        db->exec({"DELETE FROM T", "DELETE FROM U"});
        db->exec(faultSchema().filter(QRegularExpression("^INSERT")));
        f.browse("T");
        ASSERT_TRUE(f.m().Table.active());
        f.boxes();
    }
    std::unique_ptr<TestDatabase> db = TestDatabase::embedded();
    FaultWindow f{*db};
};

TEST_P(HostileInput, StoredAsTypedOrRefusedClearly) {
    const Box& box = boxes()[GetParam()];
    for (const Hostile& hostile : hostileValues()) {
        SCOPED_TRACE(hostile.name);
        reset();
        const QString& value = hostile.text;
        box.run(f, value);
        const QStringList shown = f.boxes();
        if (box.takes(value) == Takes::Refused) {
            ASSERT_EQ(shown.size(), 1) << shown.join('\n').left(2000).toStdString();
            EXPECT_TRUE(shown[0].startsWith("Erro de sistema: ")) << shown[0].left(2000).toStdString();
            EXPECT_LE(shown[0].size(), longestClearMessage) << shown[0].left(2000).toStdString();
            EXPECT_EQ(tableT(*db), initialT());
        } else if (box.column) {
            // Every row the path reaches holds the text exactly.
            const QStringList stored = db->rows(QStringLiteral("SELECT %1 FROM T ORDER BY ID").arg(box.column));
            const QStringList want = QString(box.column) == "X"
                                         ? QStringList{"texto 1", "texto 2", value, "texto 4", "texto 5"}
                                         : QStringList(5, value);
            ASSERT_EQ(stored.size(), 5);
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(stored[i], want[i]) << "row " << i + 1 << " " << stored[i].left(80).toStdString();
        } else {
            EXPECT_EQ(tableT(*db), initialT());
        }
        EXPECT_EQ(tableU(*db), initialU());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBox, HostileInput, ::testing::Range(0, int(boxes().size())),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(boxes()[info.param].name); });

}  // namespace
