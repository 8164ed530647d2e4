// The statements that post one row of the table: UPDATE (reading the stored
// row back, returning the old values for the journal, or both), INSERT and DELETE.
#include "db/tableimpl.h"

#include "db/rawmessage.h"
#include "db/rowjournal.h"
#include "db/session.h"
#include "db/sqltext.h"

#include <algorithm>
#include <cstring>

namespace quarvo::db {

using namespace fb;
using namespace detail;

namespace detail {


unsigned valueSize(const ColumnInfo& c) { return c.type == SQL_VARYING ? c.length + 2 : c.length; }

// Input metadata whose parameters have exactly the types of the given result
// columns, so values move from a row into a parameter by plain copying.
Ref<IMessageMetadata> metadataLike(Status& st, const std::vector<const ColumnInfo*>& cols) {
    Ref<IMetadataBuilder> b(master()->getMetadataBuilder(&st, unsigned(cols.size())));
    for (unsigned i = 0; i < cols.size(); ++i) {
        const ColumnInfo& c = *cols[i];
        b->setType(&st, i, c.type | 1);
        b->setSubType(&st, i, int(c.subType));
        b->setLength(&st, i, c.length);
        b->setScale(&st, i, c.scale);
        b->setCharSet(&st, i, c.charSet);
    }
    return Ref<IMessageMetadata>(b->getMetadata(&st));
}

void copyValue(Status& st, IMessageMetadata* meta, unsigned param, uint8_t* msg, const ColumnInfo& c,
               const uint8_t* row) {
    std::memcpy(msg + meta->getOffset(&st, param), row + c.offset, valueSize(c));
    std::memcpy(msg + meta->getNullOffset(&st, param), row + c.nullOffset, sizeof(int16_t));
}

// Runs a statement that must meet exactly one row. With RETURNING the server
// itself refuses, and undoes, a statement that meets several.
void executeOneRow(Status& st, IStatement* stmt, ITransaction* tra, IMessageMetadata* in, void* inMsg,
                   IMessageMetadata* out, void* outMsg) {
    try {
        stmt->execute(&st, tra, in, inMsg, out, outMsg);
    } catch (const DbError& e) {
        if (e.gdsCode() == isc_sing_select_err) throw DbError(msg::severalRows, e.sqlState(), e.gdsCode());
        // Firebird 5 runs a statement with RETURNING as a cursor: no row
        // to return is a fetch past the end rather than an empty answer.
        if (e.gdsCode() == isc_stream_eof) throw DbError(msg::rowVanished);
        throw;
    }
    if (stmt->getAffectedRecords(&st) == 0) throw DbError(msg::rowVanished);
}

}  // namespace detail

void Table::postRow(bool inserting, const uint8_t* original, uint8_t* edited, const std::vector<bool>& written) {
    if (locatorColumns_.empty()) throw DbError(msg::readOnly);
    std::vector<int> columns;
    for (int i = 0; i < fieldCount(); ++i)
        if (written[size_t(i)]) columns.push_back(i);
    if (inserting)
        insertRow(columns, edited);
    else if (!columns.empty())
        updateRow(columns, original, edited);
}

// The parameters of a row's UPDATE: the written columns' new values, then the
// locator's values as the row was read.
std::vector<const ColumnInfo*> Table::updateParameters(const std::vector<int>& columns) const {
    std::vector<const ColumnInfo*> params;
    for (int c : columns) params.push_back(&column(unsigned(c)));
    for (int k : locatorColumns_) params.push_back(&column(unsigned(k)));
    return params;
}

// The UPDATE of one row, with `marks` standing for the parameters in the
// order of updateParameters().
QString Table::updateText(const std::vector<int>& columns, const QStringList& marks) const {
    QStringList sets, where;
    qsizetype m = 0;
    for (int c : columns) sets << quoteIdentifier(column(unsigned(c)).field) + " = " + marks[m++];
    for (int k : locatorColumns_)
        where << (usesDbKey_ ? QStringLiteral("RDB$DB_KEY") : quoteIdentifier(column(unsigned(k)).field)) + " = " +
                     marks[m++];
    return QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(openedName(), sets.join(", "), where.join(" AND "));
}

void Table::fillUpdateParameters(Status& st, IMessageMetadata* meta, unsigned first, uint8_t* msg,
                                 const std::vector<int>& columns, const uint8_t* original,
                                 const uint8_t* edited) const {
    unsigned param = first;
    for (int c : columns) copyValue(st, meta, param++, msg, column(unsigned(c)), edited);
    for (int k : locatorColumns_) copyValue(st, meta, param++, msg, column(unsigned(k)), original);
}

void Table::updateRow(const std::vector<int>& columns, const uint8_t* original, const uint8_t* edited) {
    detail::Session& s = session();
    Status st;
    if (journal_) journal_->beforeWrite(storedName());
    const bool journaled = journalsUpdates();
    // Read back, the row comes with the statement's answer; RETURNING also
    // makes the server refuse, and undo, a statement that meets several rows.
    // Journaled, it also brings what names the row (the key, or every
    // stored column of a table without one) and the written columns' old
    // and new values, as the server had and has them.
    Statements::Prepared& p = journaled ? (readBack_ ? statements_->updateBackJournaled : statements_->updateJournaled)
                                        : (readBack_ ? statements_->updateBack : statements_->update);
    if (!p.stmt || p.columns != columns) {
        const std::vector<const ColumnInfo*> params = updateParameters(columns);
        QString text = updateText(columns, QStringList(qsizetype(params.size()), QStringLiteral("?")));
        QStringList returning;
        if (readBack_) returning << returningList();
        QStringList keyNames, changedNames;
        if (journaled) {
            for (int k : usesDbKey_ ? storedColumns() : locatorColumns_) {
                keyNames << column(unsigned(k)).field;
                returning << "NEW." + quoteIdentifier(column(unsigned(k)).field);
            }
            for (int c : columns) {
                changedNames << column(unsigned(c)).field;
                returning << "OLD." + quoteIdentifier(column(unsigned(c)).field);
            }
            for (int c : columns) returning << "NEW." + quoteIdentifier(column(unsigned(c)).field);
        }
        if (!returning.isEmpty()) text += " RETURNING " + returning.join(", ");
        QByteArray sql = s.sql(text);
        p = {};
        p.input = metadataLike(st, params);
        p.stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3,
                                      IStatement::PREPARE_PREFETCH_METADATA));
        if (!returning.isEmpty()) p.output.reset(p.stmt->getOutputMetadata(&st));
        p.columns = columns;
        if (journaled) {
            p.journalFirst = readBack_ ? columnCount() : 0;
            p.keyColumns = detail::rawColumns(st, p.output.get(), p.journalFirst, unsigned(keyNames.size()), keyNames);
            p.otherColumns = detail::rawColumns(st, p.output.get(), p.journalFirst + unsigned(keyNames.size()),
                                                unsigned(changedNames.size()), changedNames);
        }
    }
    std::vector<uint8_t> msg(p.input->getMessageLength(&st));
    fillUpdateParameters(st, p.input.get(), 0, msg.data(), columns, original, edited);
    std::vector<uint8_t> out(p.output ? p.output->getMessageLength(&st) : 0);
    executeOneRow(st, p.stmt.get(), s.tra(), p.input.get(), msg.data(), p.output.get(), p.output ? out.data() : nullptr);
    if (readBack_) readBack(st, p.output.get(), out.data(), const_cast<uint8_t*>(edited));
    if (journaled) {
        RawRow row;
        row.reserve(p.keyColumns.size() + 2 * p.otherColumns.size());
        detail::appendRawValues(st, s, p.output.get(), out.data(), p.journalFirst,
                                unsigned(p.keyColumns.size() + 2 * p.otherColumns.size()), row);
        journal_->updated(storedName(), p.keyColumns, p.otherColumns, row, usesDbKey_);
    }
}

void Table::deleteRow(int64_t row) {
    if (!readOnlyReason().isEmpty()) throw DbError(readOnlyReason());
    detail::Session& s = session();
    Status st;
    if (journal_) journal_->beforeWrite(storedName());
    // Journaled, the row comes back whole (BLOBs too, read in this
    // transaction): the key first, then every other stored column.
    Statements::Prepared& p = journal_ ? statements_->removeJournaled : statements_->remove;
    if (!p.stmt) {
        std::vector<const ColumnInfo*> params;
        QStringList where;
        for (int k : locatorColumns_) {
            where << (usesDbKey_ ? QStringLiteral("RDB$DB_KEY") : quoteIdentifier(column(unsigned(k)).field)) + " = ?";
            params.push_back(&column(unsigned(k)));
        }
        QStringList returning, keyNames, otherNames;
        if (journal_) {
            if (!usesDbKey_)
                for (int k : locatorColumns_) keyNames << column(unsigned(k)).field;
            for (int i : storedColumns()) {
                const QString& f = column(unsigned(i)).field;
                if (!keyNames.contains(f)) otherNames << f;
            }
            for (const QString& n : keyNames + otherNames) returning << quoteIdentifier(n);
        } else {
            returning << where.first().section(' ', 0, 0);
        }
        // RETURNING: a statement that would meet several rows is refused and undone.
        QByteArray sql = s.sql(QStringLiteral("DELETE FROM %1 WHERE %2 RETURNING %3")
                                   .arg(openedName(), where.join(" AND "), returning.join(", ")));
        p.input = metadataLike(st, params);
        p.stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3,
                                      IStatement::PREPARE_PREFETCH_METADATA));
        p.output.reset(p.stmt->getOutputMetadata(&st));
        if (journal_) {
            p.keyColumns = detail::rawColumns(st, p.output.get(), 0, unsigned(keyNames.size()), keyNames);
            p.otherColumns = detail::rawColumns(st, p.output.get(), unsigned(keyNames.size()),
                                                unsigned(otherNames.size()), otherNames);
        }
    }
    const uint8_t* cached = cache_->row(row);
    std::vector<uint8_t> in(p.input->getMessageLength(&st));
    unsigned param = 0;
    for (int k : locatorColumns_) copyValue(st, p.input.get(), param++, in.data(), column(unsigned(k)), cached);
    std::vector<uint8_t> out(p.output->getMessageLength(&st));
    executeOneRow(st, p.stmt.get(), s.tra(), p.input.get(), in.data(), p.output.get(), out.data());
    if (journal_) {
        RawRow whole;
        detail::appendRawValues(st, s, p.output.get(), out.data(), 0,
                                unsigned(p.keyColumns.size() + p.otherColumns.size()), whole);
        journal_->deleted(storedName(), p.keyColumns, p.otherColumns, whole);
    }
}

// An ARRAY's value is an id of the transaction, nothing to put back or to
// compare.
std::vector<int> Table::storedColumns() const {
    std::vector<int> out;
    for (int i = 0; i < fieldCount(); ++i) {
        const ColumnInfo& c = column(unsigned(i));
        if (!relation_.computed.contains(c.field) && c.type != SQL_ARRAY) out.push_back(i);
    }
    return out;
}

RawColumn Table::rawColumn(int index) const {
    const ColumnInfo& c = column(unsigned(index));
    RawColumn r;
    r.name = c.field;
    r.type = c.type;
    r.subType = c.subType;
    r.length = c.length;
    r.charSet = c.charSet;
    r.scale = c.scale;
    return r;
}

RawValue Table::rawValueOf(int index, const uint8_t* row) const {
    const ColumnInfo& c = column(unsigned(index));
    return detail::rawValue(c.type, c.length, row + c.offset, row + c.nullOffset);
}

QString Table::returningList() const {
    QStringList names;
    for (unsigned i = 0; i < columnCount(); ++i)
        names << (usesDbKey_ && int(i) == locatorColumns_.front() ? QStringLiteral("RDB$DB_KEY")
                                                                  : quoteIdentifier(column(i).field));
    return names.join(", ");
}

// The values a RETURNING of returningList() gave, into the row; a value whose
// type does not match the row's column (none should) is left as it was.
void Table::readBack(Status& st, IMessageMetadata* meta, const uint8_t* out, uint8_t* row) const {
    const unsigned n = std::min(meta->getCount(&st), columnCount());
    for (unsigned j = 0; j < n; ++j) {
        const ColumnInfo& c = column(j);
        if (meta->getLength(&st, j) != c.length || baseType(meta->getType(&st, j)) != c.type ||
            meta->getScale(&st, j) != c.scale)
            continue;
        std::memcpy(row + c.offset, out + meta->getOffset(&st, j), valueSize(c));
        std::memcpy(row + c.nullOffset, out + meta->getNullOffset(&st, j), sizeof(int16_t));
    }
}

void Table::insertRow(const std::vector<int>& columns, uint8_t* edited) {
    detail::Session& s = session();
    Status st;
    Statements::Prepared& p = statements_->insert;
    if (!p.stmt || p.columns != columns) {
        QStringList names, marks;
        std::vector<const ColumnInfo*> params;
        for (int c : columns) {
            names << quoteIdentifier(column(unsigned(c)).field);
            marks << "?";
            params.push_back(&column(unsigned(c)));
        }
        QString values = columns.empty() ? QStringLiteral("DEFAULT VALUES")
                                         : QStringLiteral("(%1) VALUES (%2)").arg(names.join(", "), marks.join(", "));
        // The whole row comes back: what the server stored (generators,
        // triggers, defaults) and its locator.
        QByteArray sql = s.sql(QStringLiteral("INSERT INTO %1 %2 RETURNING %3")
                                   .arg(openedName(), values, returningList()));
        p = {};
        p.stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA));
        if (!params.empty()) p.input = metadataLike(st, params);
        p.output.reset(p.stmt->getOutputMetadata(&st));
        p.columns = columns;
    }
    std::vector<uint8_t> in(p.input ? p.input->getMessageLength(&st) : 0);
    unsigned param = 0;
    for (int c : columns) copyValue(st, p.input.get(), param++, in.data(), column(unsigned(c)), edited);
    std::vector<uint8_t> out(p.output->getMessageLength(&st));
    if (journal_) journal_->beforeWrite(storedName());
    p.stmt->execute(&st, s.tra(), p.input.get(), p.input ? in.data() : nullptr, p.output.get(), out.data());
    readBack(st, p.output.get(), out.data(), edited);
    if (journal_) {
        std::vector<RawColumn> key;
        RawRow values;
        if (!usesDbKey_)
            for (int k : locatorColumns_) {
                key.push_back(rawColumn(k));
                values.push_back(rawValueOf(k, edited));
            }
        journal_->inserted(storedName(), key, values);
    }
}

}  // namespace quarvo::db
