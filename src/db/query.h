#pragma once
// A free SQL statement over a connection.

#include "db/dataset.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace quarvo::db {

// A free SQL statement: a query with a result, or a command.
class Query : public DataSet {
public:
    explicit Query(Connection& connection);
    ~Query() override;

    // The statement as lines, joined by line breaks when run. Changing the
    // text closes an open result and drops the prepared statement.
    const QStringList& sql() const { return sql_; }
    void setSql(const QString& text);
    void clearSql();
    void addLine(const QString& line);
    QString sqlText() const { return sql_.join('\n'); }

    void prepare();
    void execSql();    // a statement that returns no rows
    void open() override;

    // A line that failed in executeLines(): where, and Firebird's code and
    // SQLSTATE of its failure.
    struct LineFailure {
        qsizetype line = -1;  // index in the lines given
        int gdsCode = 0;
        QString sqlState;
    };
    struct LinesRun {
        // Lines from the first whose fate is settled: done, or failed.
        qsizetype settled = 0;
        // The failed ones among them, in order: each changed nothing.
        QList<LineFailure> failed;
        // When set, lines[settled] met a failure that says the round trip could
        // not run it as written (parameters, transaction control...), before
        // it ran: it has not taken effect and its fate is what it meets alone.
        std::optional<LineFailure> notRun;
    };
    // Runs each line as a statement of its own, in order, several to a round
    // trip. A line that fails changes nothing and the lines after it still
    // run: its failure is its fate, met once, in order, as it would alone
    // (a lock met while waiting for another transaction included). The run
    // stops before the first line the round trip could not run as written.
    // Throws only when the first round trip fails as a whole (a lost
    // connection, say); then none of the lines has taken effect. A later
    // round trip that fails so ends the call with the earlier ones settled.
    // The statement text and any open result are left as they are. Only lines
    // that fitsLineBatch() accepts may be given.
    LinesRun executeLines(const QStringList& lines);
    static bool fitsLineBatch(const QString& line);

protected:
    void dropStatements() override;

private:
    void textChanged();
    bool mayChangeData(fb::Status& st) const;
    QStringList sql_;
    struct Prepared;
    std::unique_ptr<Prepared> prepared_;
    struct LineBatches;
    std::unique_ptr<LineBatches> lineBatches_;
    void executeLineTrip(detail::Session& s, const QStringList& lines, qsizetype from, qsizetype n, unsigned width,
                         unsigned length, LinesRun& run);
};

}  // namespace quarvo::db
