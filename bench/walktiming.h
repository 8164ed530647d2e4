#pragma once
// The walk the batching benchmarks time: renumbering column COD of table WALK
// (ID 0 to rows - 1), in ID order, from 1.

#include "db/connection.h"
#include "db/postbatch.h"
#include "db/query.h"
#include "db/table.h"
#include "ops/walks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace quarvo::bench {

// Runs the statement and commits.
inline void runCommitted(db::Connection& c, const QString& sql) {
    db::Query q(c);
    q.setSql(sql);
    q.execSql();
    c.commit();
}

// Table WALK: ID 0 to rows - 1, COD 0, V a short text.
inline void fillWalk(db::Connection& c, int rows) {
    runCommitted(c, "CREATE TABLE WALK (ID INTEGER NOT NULL PRIMARY KEY, COD INTEGER, V VARCHAR(10))");
    runCommitted(c, QString("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN"
                            " INSERT INTO WALK VALUES (:I, 0, MOD(:I, 1000)); I = I + 1; END END")
                        .arg(rows));
}

// One renumbering of every row, timed from the first row to the last post;
// then undone, so that every run writes the same rows.
inline double renumberOnce(db::Connection& c, int rows, db::Batching mode, int rowsPerTrip = 0) {
    db::PostBatch::setBatching(mode);
    db::PostBatch::setRowsPerTrip(rowsPerTrip);
    db::Table t(c);
    t.setTableName("WALK");
    t.setIndexFieldNames("ID");
    t.open();
    ops::Progress silent;
    const auto t0 = std::chrono::steady_clock::now();
    ops::renumber(t, "COD", "1", silent);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (t.fieldByName("COD").asInteger() != rows) {
        std::fprintf(stderr, "the walk ended at %d of %d rows\n", t.fieldByName("COD").asInteger(), rows);
        std::exit(1);
    }
    t.close();
    c.rollback();
    db::PostBatch::setBatching(db::Batching::Auto);
    db::PostBatch::setRowsPerTrip(0);
    return took;
}

}  // namespace quarvo::bench
