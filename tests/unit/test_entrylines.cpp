// An entry's rows as the history window and its export read them, without a
// store or a window: which columns a section's row shows, under which
// headings, and each value's text (null, binary BLOB, padded CHAR, scaled
// numbers in the program's default format).

#include "history/history.h"
#include "ops/history/entrytext.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace quarvo;
using history::ChangeKind;

namespace {

// Firebird's type codes and the UTF8 set's id.
constexpr unsigned sqlText = 452, sqlVarying = 448, sqlLong = 496, sqlInt64 = 580, sqlBlob = 520, utf8 = 4;

db::RawColumn integer(const char* name) { return {name, sqlLong, 0, 4, 0, 0}; }
db::RawColumn money(const char* name) { return {name, sqlInt64, 0, 8, 0, -2}; }
db::RawColumn varchar(const char* name) { return {name, sqlVarying, 0, 80, utf8, 0}; }
db::RawColumn chars(const char* name) { return {name, sqlText, 0, 20, utf8, 0}; }
db::RawColumn memo(const char* name) { return {name, sqlBlob, 1, 8, utf8, 0}; }
db::RawColumn photo(const char* name) { return {name, sqlBlob, 0, 8, 0, 0}; }

template <class T>
db::RawValue number(T v) {
    QByteArray b(sizeof v, '\0');
    std::memcpy(b.data(), &v, sizeof v);
    return {false, b};
}
db::RawValue text(const char* utf8Text) { return {false, QByteArray(utf8Text)}; }
const db::RawValue null{};

history::Section section(ChangeKind kind, std::vector<db::RawColumn> key, std::vector<db::RawColumn> changed) {
    history::Section s;
    s.table = QStringLiteral("CLIENTES");
    s.kind = kind;
    s.key = std::move(key);
    s.changed = std::move(changed);
    return s;
}

struct Case {
    const char* name;
    history::Section section;
    db::RawRow row;
    QStringList headings;
    QStringList texts;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // Key, then every changed column's old values, then the new ones.
        {"UpdatedKeyOldNew",
         section(ChangeKind::Updated, {integer("ID")}, {varchar("NOME"), money("SALDO")}),
         {number<int32_t>(7), text("Zé"), number<int64_t>(1050), text("José"), number<int64_t>(-5)},
         {"ID", "NOME (antes)", "SALDO (antes)", "NOME (depois)", "SALDO (depois)"},
         {"7", "Zé", "10.5", "José", "-0.05"}},
        // A null reads "(NULL)", never the empty text a value may hold.
        {"NullAndEmptyText",
         section(ChangeKind::Updated, {integer("ID")}, {varchar("CIDADE")}),
         {number<int32_t>(1), null, text("")},
         {"ID", "CIDADE (antes)", "CIDADE (depois)"},
         {"1", "(NULL)", ""}},
        // A deleted row: key, then the rest of the row as it was; a binary
        // BLOB by its size, a text one by its text, CHAR without padding.
        {"DeletedWholeRow",
         section(ChangeKind::Deleted, {integer("ID")}, {chars("UF"), memo("NOTAS"), photo("FOTO")}),
         {number<int32_t>(3), text("PE   "), text("linha 1\nlinha 2"), {false, QByteArray("\x00\xFF\x10", 3)}},
         {"ID", "UF", "NOTAS", "FOTO"},
         {"3", "PE", "linha 1\nlinha 2", "(BLOB, 3 bytes)"}},
        // An inserted row is named by its key alone.
        {"InsertedKeyOnly",
         section(ChangeKind::Inserted, {integer("ID"), varchar("SERIE")}, {}),
         {number<int32_t>(-2147483647 - 1), text("A/1")},
         {"ID", "SERIE"},
         {"-2147483648", "A/1"}},
        // Deleted rows of a table without a key: the whole row, no key.
        {"DeletedWithoutKey",
         section(ChangeKind::Deleted, {}, {integer("COD"), varchar("NOME")}),
         {number<int32_t>(5), text("a")},
         {"COD", "NOME"},
         {"5", "a"}},
    };
    return all;
}

class EntryRow : public ::testing::TestWithParam<size_t> {};

TEST_P(EntryRow, HeadingsAndTexts) {
    const Case& c = cases()[GetParam()];
    EXPECT_EQ(ops::rowHeadings(c.section), c.headings);
    EXPECT_EQ(ops::rowTexts(c.section, c.row), c.texts);
}

INSTANTIATE_TEST_SUITE_P(Sections, EntryRow, ::testing::Range<size_t>(0, cases().size()),
                         [](const auto& info) { return std::string(cases()[info.param].name); });

TEST(EntryKind, Texts) {
    EXPECT_EQ(ops::kindText(ChangeKind::Updated), "alterada");
    EXPECT_EQ(ops::kindText(ChangeKind::Deleted), QString::fromUtf8("excluída"));
    EXPECT_EQ(ops::kindText(ChangeKind::Inserted), "inserida");
}

}  // namespace
