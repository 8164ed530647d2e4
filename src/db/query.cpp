#include "db/dataset.h"
#include "db/query.h"

#include "db/datasetimpl.h"
#include "db/session.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace quarvo::db {

using namespace fb;

struct Query::Prepared {
    Ref<IStatement> stmt;
    bool ddl = false;  // the statement changes the catalogue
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
    p->ddl = p->stmt->getType(&st) == isc_info_sql_stmt_ddl;
    prepared_ = std::move(p);
}

void Query::execSql() {
    close();
    detail::Session& s = session();
    Status st;
    if (prepared_) {
        ITransaction* tra = s.tra();
        s.transaction.markChanged();
        if (prepared_->ddl) s.catalogueChanged();
        prepared_->stmt->execute(&st, tra, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    // Not prepared: one round trip instead of a prepare and an execute.
    QByteArray text = statementText(s, sql_);
    ITransaction* tra = s.tra();
    const uint64_t serial = s.transaction.serial();
    s.transaction.markChanged();
    // Its type is not known without a prepare, which would cost a round trip.
    if (mayChangeCatalogue(sqlText())) s.catalogueChanged();
    s.adoptTransaction(s.att()->execute(&st, tra, unsigned(text.size()), text.constData(), 3, nullptr, nullptr, nullptr, nullptr));
    // The statement ended the transaction itself (COMMIT, ROLLBACK): which of
    // the two is not known here, so the data sets take it as undone.
    if (s.transaction.serial() != serial) conn_.transactionEnded(false);
}

void Query::open() {
    if (active()) return;
    prepare();
    if (prepared_->ddl) session().catalogueChanged();
    prepared_->stmt->addRef();
    openStatement(prepared_->stmt.get());
    // EXECUTE PROCEDURE or UPDATE ... RETURNING also give a row, which
    // reports the change: a rollback undoes what it shows.
    Status st;
    if (mayChangeData(st)) {
        session().transaction.markChanged();
        changedFrom_ = 0;
    }
}

// Only a plain SELECT is known to leave the data as it was.
bool Query::mayChangeData(Status& st) const {
    const unsigned type = prepared_->stmt->getType(&st);
    return type != isc_info_sql_stmt_select && type != isc_info_sql_stmt_select_for_upd;
}


// ---- lines several to a round trip -------------------------------------------
//
// One EXECUTE BLOCK takes the lines as parameters and runs each with EXECUTE
// STATEMENT in a block of its own whose handler undoes just that line and
// notes its index, GDSCODE and SQLSTATE; the next line runs either way. A
// line's failure inside the block is its fate: it ran once, in order, in the
// same transaction as alone, and whatever it met (a lock held by another
// attachment, a conflict once that one committed) is what it meets alone at
// that moment. Running it again would be a second run whose fate may differ.
// The exception are the failures EXECUTE STATEMENT raises before the line
// runs, because the block cannot run it as written (parameter markers,
// transaction control): those stop the block, and the line is left to run
// alone. The block returns, as its one row, how many lines settled, the
// failures, and the code of the line it stopped at (fetched with the
// execute, as a singleton: one round trip). The blocks are prepared once for
// each shape (lines, declared length) and kept.

namespace {

// Line lengths a block declares, in characters; a batch takes the smallest
// that holds its longest line. 8191 characters of UTF8 fill a VARCHAR.
constexpr unsigned kLengths[] = {64, 128, 256, 512, 1024, 2048, 4096, 8191};
constexpr qsizetype kMaxLinesPerTrip = 128;
// The parameters of one round trip; bounds the declared (4 bytes a character) size.
constexpr size_t kMaxMessageBytes = 256 * 1024;
// The failures of one round trip as "index code state;": at most 20 characters each.
constexpr unsigned kFailuresLength = kMaxLinesPerTrip * 20;

// The codes EXECUTE STATEMENT gives for a statement it cannot run as given,
// before running it: isc_eds_provider_not_found to isc_eds_input_prm_not_set
// (unclosed comment, named or unset parameters, input or output mismatch) and
// isc_eds_expl_tran_ctrl. An output mismatch comes after the statement ran,
// which is why lines that may return values are kept out of blocks.
constexpr int kNotRunFirst = 335544920, kNotRunLast = 335544929, kTransactionControl = 335544986;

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

// Through an attachment in NONE the lines go as the statement text would
// (Session::sql), in bytes: the server takes them unconverted.
QByteArray blockText(unsigned width, unsigned length, bool asStatementBytes) {
    QByteArray sql = "EXECUTE BLOCK (";
    const QByteArray type = asStatementBytes ? " VARCHAR(" + QByteArray::number(length * 4) + ") CHARACTER SET NONE = ?"
                                             : " VARCHAR(" + QByteArray::number(length) + ") CHARACTER SET UTF8 = ?";
    for (unsigned i = 0; i < width; ++i) {
        if (i) sql += ", ";
        sql += "S" + QByteArray::number(i) + type;
    }
    sql += ")\nRETURNS (N INTEGER, G INTEGER, Q CHAR(5) CHARACTER SET ASCII, E VARCHAR(" +
           QByteArray::number(kFailuresLength) + ") CHARACTER SET ASCII)\nAS\nDECLARE F SMALLINT = 0;\nBEGIN\n  N = 0;\n  G = 0;\n  E = '';\n";
    const QByteArray notRun = "GDSCODE BETWEEN " + QByteArray::number(kNotRunFirst) + " AND " +
                              QByteArray::number(kNotRunLast) + " OR GDSCODE = " + QByteArray::number(kTransactionControl);
    for (unsigned i = 0; i < width; ++i) {
        const QByteArray p = "S" + QByteArray::number(i);
        sql += "  IF (F = 0 AND " + p + " IS NOT NULL) THEN BEGIN EXECUTE STATEMENT " + p +
               "; N = N + 1; WHEN ANY DO IF (" + notRun +
               ") THEN BEGIN F = 1; G = GDSCODE; Q = SQLSTATE; END ELSE BEGIN E = E || N || ' ' || GDSCODE || ' ' || "
               "COALESCE(SQLSTATE, '') || ';'; N = N + 1; END END\n";
    }
    sql += "  SUSPEND;\nEND";
    return sql;
}

// "index code state;" ... as failures, the index moved by `from`.
void readFailures(const char* text, size_t size, qsizetype from, QList<Query::LineFailure>& out) {
    const QList<QByteArray> entries = QByteArray(text, qsizetype(size)).split(';');
    for (const QByteArray& entry : entries) {
        const QList<QByteArray> parts = entry.split(' ');
        if (parts.size() != 3) continue;
        out.append({from + parts[0].toLongLong(), parts[1].toInt(), QString::fromLatin1(parts[2])});
    }
}

}  // namespace

struct Query::LineBatches {
    struct Block {
        Ref<IStatement> stmt;
        Ref<IMessageMetadata> in, out;
        std::vector<unsigned> offsets, nullOffsets;
        unsigned inLength = 0, outLength = 0;
        unsigned settledOffset = 0, codeOffset = 0, stateOffset = 0, failuresOffset = 0;
    };
    std::map<std::pair<unsigned, unsigned>, Block> blocks;
    std::vector<uint8_t> in, out;
};

bool Query::fitsLineBatch(const QString& line) {
    // A zero character could end the text early on one path and not on the
    // other. A statement that returns values fails inside a block only after
    // it ran (wherever the word stands: a literal that holds it just runs alone).
    return declaredLength(line) != 0 && !line.contains(QChar(0)) && !line.isEmpty() &&
           !line.contains(QLatin1StringView("RETURNING"), Qt::CaseInsensitive);
}

Query::LinesRun Query::executeLines(const QStringList& lines) {
    detail::Session& s = session();
    if (!lineBatches_) lineBatches_ = std::make_unique<LineBatches>();
    LinesRun run;
    while (run.settled < lines.size() && !run.notRun) {
        // As many lines as one round trip takes.
        const qsizetype done = run.settled;
        qsizetype n = 0;
        unsigned length = 0;
        while (done + n < lines.size() && n < kMaxLinesPerTrip) {
            const unsigned l = std::max(length, declaredLength(lines[done + n]));
            if (n > 0 && lineWidth(n + 1) * parameterBytes(l) > kMaxMessageBytes) break;
            length = l;
            ++n;
        }
        try {
            executeLineTrip(s, lines, done, n, lineWidth(n), length, run);
        } catch (const DbError&) {
            // Earlier round trips of this call went through and settled their
            // lines, which must not run again; this one changed nothing.
            if (done == 0) throw;
            break;
        }
    }
    return run;
}

void Query::executeLineTrip(detail::Session& s, const QStringList& lines, qsizetype from, qsizetype n,
                            unsigned width, unsigned length, LinesRun& run) {
    Status st;
    LineBatches& batches = *lineBatches_;
    LineBatches::Block& b = batches.blocks[{width, length}];
    if (!b.stmt) {
        const QByteArray text = blockText(width, length, s.perColumnSets);
        LineBatches::Block fresh;
        fresh.stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(text.size()), text.constData(), 3, 0));
        fresh.in.reset(fresh.stmt->getInputMetadata(&st));
        fresh.out.reset(fresh.stmt->getOutputMetadata(&st));
        fresh.inLength = fresh.in->getMessageLength(&st);
        fresh.outLength = fresh.out->getMessageLength(&st);
        fresh.settledOffset = fresh.out->getOffset(&st, 0);
        fresh.codeOffset = fresh.out->getOffset(&st, 1);
        fresh.stateOffset = fresh.out->getOffset(&st, 2);
        fresh.failuresOffset = fresh.out->getOffset(&st, 3);
        for (unsigned i = 0; i < width; ++i) {
            fresh.offsets.push_back(fresh.in->getOffset(&st, i));
            fresh.nullOffsets.push_back(fresh.in->getNullOffset(&st, i));
        }
        b = std::move(fresh);
    }
    std::vector<uint8_t>& in = batches.in;
    std::vector<uint8_t>& out = batches.out;
    in.assign(b.inLength, 0);
    out.assign(b.outLength, 0);
    for (unsigned i = 0; i < width; ++i) {
        const int16_t null = qsizetype(i) < n ? 0 : -1;
        std::memcpy(in.data() + b.nullOffsets[i], &null, sizeof null);
        if (null) continue;
        const QByteArray bytes = s.perColumnSets ? s.sql(lines[from + i]) : lines[from + i].toUtf8();
        const uint16_t size = uint16_t(bytes.size());
        std::memcpy(in.data() + b.offsets[i], &size, sizeof size);
        std::memcpy(in.data() + b.offsets[i] + sizeof size, bytes.constData(), size_t(bytes.size()));
    }
    ITransaction* tra = s.tra();
    s.transaction.markChanged();
    for (qsizetype i = from; i < from + n; ++i)
        if (mayChangeCatalogue(lines[i])) {
            s.catalogueChanged();
            break;
        }
    b.stmt->execute(&st, tra, b.in.get(), in.data(), b.out.get(), out.data());
    int32_t settled = 0, code = 0;
    std::memcpy(&settled, out.data() + b.settledOffset, sizeof settled);
    std::memcpy(&code, out.data() + b.codeOffset, sizeof code);
    uint16_t failuresSize = 0;
    std::memcpy(&failuresSize, out.data() + b.failuresOffset, sizeof failuresSize);
    readFailures(reinterpret_cast<const char*>(out.data() + b.failuresOffset + sizeof failuresSize),
                 std::min<size_t>(failuresSize, kFailuresLength), from, run.failed);
    run.settled = from + settled;
    if (code != 0) {
        const QByteArray state(reinterpret_cast<const char*>(out.data() + b.stateOffset), 5);
        run.notRun = LineFailure{run.settled, code, QString::fromLatin1(state).trimmed()};
    }
}

}  // namespace quarvo::db
