#pragma once
// The walk the batching benchmarks time: renumbering column COD of table WALK
// (ID 0 to rows - 1), in ID order, from 1.

#include "db/connection.h"
#include "db/dataset.h"
#include "ops/walks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace quarvo::bench {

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
