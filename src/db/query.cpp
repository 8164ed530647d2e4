#include "db/dataset.h"

#include "db/datasetimpl.h"
#include "db/session.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace quarvo::db {

using namespace fb;

struct Query::Prepared {
    Ref<IStatement> stmt;
};

Query::Query(Connection& connection) : DataSet(connection) {}

Query::~Query() {
    close();
    prepared_.reset();
    lineBatches_.reset();
}

void Query::textChanged() {
    close();
    prepared_.reset();
}

void Query::setSql(const QString& text) {
    textChanged();
    sql_ = text.split('\n');
}

void Query::clearSql() {
    textChanged();
    sql_.clear();
}

void Query::addLine(const QString& line) {
    textChanged();
    sql_ << line;
}

void Query::dropStatements() {
    prepared_.reset();
    lineBatches_.reset();
}

static QByteArray statementText(const detail::Session& s, const QStringList& lines) {
    QString text = lines.join('\n');
    if (text.trimmed().isEmpty()) throw DbError(msg::emptyQuery);
    return s.sql(text);
}

void Query::prepare() {
    if (prepared_) return;
    if (sqlText().trimmed().isEmpty()) throw DbError(msg::emptyQuery);
    detail::Session& s = session();
    QByteArray text = statementText(s, sql_);
    Status st;
    auto p = std::make_unique<Prepared>();
    p->stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(text.size()), text.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA));
    prepared_ = std::move(p);
}

void Query::execSql() {
    close();
    detail::Session& s = session();
    Status st;
    if (prepared_) {
        ITransaction* tra = s.tra();
        s.transaction.markChanged();
        prepared_->stmt->execute(&st, tra, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    // Not prepared: one round trip instead of a prepare and an execute.
    QByteArray text = statementText(s, sql_);
    ITransaction* tra = s.tra();
    const uint64_t serial = s.transaction.serial();
    s.transaction.markChanged();
    s.adoptTransaction(s.att()->execute(&st, tra, unsigned(text.size()), text.constData(), 3, nullptr, nullptr, nullptr, nullptr));
    // The statement ended the transaction itself (COMMIT, ROLLBACK): which of
    // the two is not known here, so the data sets take it as undone.
    if (s.transaction.serial() != serial) conn_.transactionEnded(false);
}

void Query::open() {
    if (active()) return;
    prepare();
    prepared_->stmt->addRef();
    openStatement(prepared_->stmt.get());
    // EXECUTE PROCEDURE or UPDATE ... RETURNING also give a row.
    Status st;
    if (mayChangeData(st)) session().transaction.markChanged();
}

// Only a plain SELECT is known to leave the data as it was.
bool Query::mayChangeData(Status& st) const {
    const unsigned type = prepared_->stmt->getType(&st);
    return type != isc_info_sql_stmt_select && type != isc_info_sql_stmt_select_for_upd;
}


// ---- lines several to a round trip -------------------------------------------
//
// One EXECUTE BLOCK takes the lines as parameters and runs each with EXECUTE
// STATEMENT in a block of its own whose handler undoes just that line; it
// stops at the first failure and returns, as its one row, how many lines went
// through (fetched with the execute, as a singleton: one round trip). The
// blocks are prepared once for each shape (lines, declared length) and kept.

namespace {

// Line lengths a block declares, in characters; a batch takes the smallest
// that holds its longest line. 8191 characters of UTF8 fill a VARCHAR.
constexpr unsigned kLengths[] = {64, 128, 256, 512, 1024, 2048, 4096, 8191};
constexpr qsizetype kMaxLinesPerTrip = 128;
// The parameters of one round trip; bounds the declared (4 bytes a character) size.
constexpr size_t kMaxMessageBytes = 256 * 1024;

qsizetype characters(const QString& line) { return line.size(); }

unsigned declaredLength(const QString& line) {
    for (unsigned l : kLengths)
        if (characters(line) <= qsizetype(l)) return l;
    return 0;
}

size_t parameterBytes(unsigned length) { return size_t(length) * 4 + 4; }  // text, length word, null flag

unsigned lineWidth(qsizetype lines) {
    unsigned width = 1;
    while (width < unsigned(lines)) width *= 2;
    return width;
}

QByteArray blockText(unsigned width, unsigned length) {
    QByteArray sql = "EXECUTE BLOCK (";
    for (unsigned i = 0; i < width; ++i) {
        if (i) sql += ", ";
        sql += "S" + QByteArray::number(i) + " VARCHAR(" + QByteArray::number(length) + ") CHARACTER SET UTF8 = ?";
    }
    sql += ")\nRETURNS (N INTEGER)\nAS\nDECLARE F SMALLINT = 0;\nBEGIN\n  N = 0;\n";
    for (unsigned i = 0; i < width; ++i) {
        const QByteArray p = ":S" + QByteArray::number(i);
        sql += "  IF (F = 0 AND " + p + " IS NOT NULL) THEN BEGIN EXECUTE STATEMENT " + p +
               "; N = N + 1; WHEN ANY DO F = 1; END\n";
    }
    sql += "  SUSPEND;\nEND";
    return sql;
}

}  // namespace

struct Query::LineBatches {
    struct Block {
        Ref<IStatement> stmt;
        Ref<IMessageMetadata> in, out;
        std::vector<unsigned> offsets, nullOffsets;
        unsigned inLength = 0, outLength = 0, countOffset = 0;
    };
    std::map<std::pair<unsigned, unsigned>, Block> blocks;
};

bool Query::fitsLineBatch(const QString& line) {
    // A zero character could end the text early on one path and not on the other.
    return declaredLength(line) != 0 && !line.contains(QChar(0)) && !line.isEmpty();
}

qsizetype Query::executeLines(const QStringList& lines) {
    detail::Session& s = session();
    if (!lineBatches_) lineBatches_ = std::make_unique<LineBatches>();
    qsizetype done = 0;
    while (done < lines.size()) {
        // As many lines as one round trip takes.
        qsizetype n = 0;
        unsigned length = 0;
        while (done + n < lines.size() && n < kMaxLinesPerTrip) {
            const unsigned l = std::max(length, declaredLength(lines[done + n]));
            if (n > 0 && lineWidth(n + 1) * parameterBytes(l) > kMaxMessageBytes) break;
            length = l;
            ++n;
        }
        const unsigned width = lineWidth(n);
        try {
            const qsizetype ran = executeLineTrip(s, lines, done, n, width, length);
            done += ran;
            if (ran < n) break;
        } catch (const DbError&) {
            // Earlier round trips of this call went through: their lines must
            // not run again, so the failure is told as a stop at the first
            // line of this trip, which changed nothing.
            if (done == 0) throw;
            break;
        }
    }
    return done;
}

qsizetype Query::executeLineTrip(detail::Session& s, const QStringList& lines, qsizetype from, qsizetype n,
                                 unsigned width, unsigned length) {
    {
        const qsizetype done = from;
        Status st;
        LineBatches::Block& b = lineBatches_->blocks[{width, length}];
        if (!b.stmt) {
            const QByteArray text = blockText(width, length);
            LineBatches::Block fresh;
            fresh.stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(text.size()), text.constData(), 3, 0));
            fresh.in.reset(fresh.stmt->getInputMetadata(&st));
            fresh.out.reset(fresh.stmt->getOutputMetadata(&st));
            fresh.inLength = fresh.in->getMessageLength(&st);
            fresh.outLength = fresh.out->getMessageLength(&st);
            fresh.countOffset = fresh.out->getOffset(&st, 0);
            for (unsigned i = 0; i < width; ++i) {
                fresh.offsets.push_back(fresh.in->getOffset(&st, i));
                fresh.nullOffsets.push_back(fresh.in->getNullOffset(&st, i));
            }
            b = std::move(fresh);
        }
        std::vector<uint8_t> in(b.inLength, 0), out(b.outLength, 0);
        for (unsigned i = 0; i < width; ++i) {
            const int16_t null = qsizetype(i) < n ? 0 : -1;
            std::memcpy(in.data() + b.nullOffsets[i], &null, sizeof null);
            if (null) continue;
            const QByteArray bytes = lines[done + i].toUtf8();
            const uint16_t size = uint16_t(bytes.size());
            std::memcpy(in.data() + b.offsets[i], &size, sizeof size);
            std::memcpy(in.data() + b.offsets[i] + sizeof size, bytes.constData(), size_t(bytes.size()));
        }
        b.stmt->execute(&st, s.tra(), b.in.get(), in.data(), b.out.get(), out.data());
        int32_t ran = 0;
        std::memcpy(&ran, out.data() + b.countOffset, sizeof ran);
        return ran;
    }
}

}  // namespace quarvo::db
