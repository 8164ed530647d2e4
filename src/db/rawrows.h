#pragma once
// Rows as the server sends them, without the conversions of fields: for
// whoever keeps values to give them back later byte for byte (the history of
// changes). A value goes back to the server with the very type it came with,
// so text in a NONE column, a bound Firebird 5 type or a double return
// unchanged.

#include "db/connection.h"
#include "db/dataset.h"
#include "db/rawvalue.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace quarvo::db {


// A forward-only result: every row read once, nothing cached. BLOB columns
// are read as the rows come.
class RowStream {
public:
    // Prepares and opens `sql` in the connection's open transaction, with
    // parameters of the given types and values.
    RowStream(Connection& connection, const QString& sql, const std::vector<RawColumn>& paramTypes = {},
              const RawRow& params = {});
    ~RowStream();
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    const std::vector<RawColumn>& columns() const { return columns_; }
    // Reads the next row into `row`; false at the end.
    bool next(RawRow& row);
    // Moves to the next row without reading it; false at the end.
    bool fetch();
    // The values of columns `first`.. `first + count - 1` of the row
    // fetched last, into `row` (whose buffers are reused).
    void values(size_t first, size_t count, RawRow& row);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    std::vector<RawColumn> columns_;
};

// One statement prepared once and run many times with values of fixed
// types; a statement with a result (a selectable EXECUTE BLOCK) hands its
// rows to `each`.
class RawStatement {
public:
    RawStatement(Connection& connection, const QString& sql, const std::vector<RawColumn>& paramTypes);
    ~RawStatement();
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    // Runs with `params` (one value per type); returns the rows it affected,
    // or the rows of its result when it has one.
    int64_t run(const RawRow& params, const std::function<void(const RawRow&)>& each = {});
    // Runs a statement whose result is one row (a block that suspends once)
    // in a single call, without a cursor: one round trip through a server.
    void runOne(const RawRow& params, RawRow& result);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Runs a statement without result and parameters; the rows it affected.
int64_t executeCounting(Connection& connection, const QString& sql);

}  // namespace quarvo::db
