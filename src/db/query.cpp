#include "db/dataset.h"

#include "db/datasetimpl.h"
#include "db/session.h"

namespace quarvo::db {

using namespace fb;

struct Query::Prepared {
    Ref<IStatement> stmt;
};

Query::Query(Connection& connection) : DataSet(connection) {}

Query::~Query() {
    close();
    prepared_.reset();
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

void Query::dropStatements() { prepared_.reset(); }

static QByteArray statementText(const QStringList& lines) {
    QString text = lines.join('\n');
    if (text.trimmed().isEmpty()) throw DbError(msg::emptyQuery);
    return text.toUtf8();
}

void Query::prepare() {
    if (prepared_) return;
    QByteArray text = statementText(sql_);
    detail::Session& s = session();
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
    QByteArray text = statementText(sql_);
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

}  // namespace quarvo::db
