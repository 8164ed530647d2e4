#pragma once
// Edited rows of a table sent to the server several to a round trip.

#include "db/connection.h"

#include <cstdint>

namespace quarvo::db {

class Table;

// While it lives, the edited rows posted on the table go to the server several
// to a round trip where Connection::batches() says so (one UPDATE for each
// row, in order, in one EXECUTE BLOCK): post() queues the row, and the queue
// is sent when full and by flush(). A row reaches the row cache and counts as
// posted only once the server has it. A row the server refuses (or does not
// find) stops the posts there, as post() alone would: the rows before it are
// posted, the refused row is current and still being edited with its values,
// and the rows after it are not posted. The refusal is the row's own, met
// alone (a row that met another transaction's lock keeps the refusal it met
// in the round trip, after waiting once). Rows a batch cannot
// take (a BLOB written, a new row) are posted alone, after the queue.
class PostBatch {
public:
    explicit PostBatch(Table& table);
    ~PostBatch();  // rows still queued are dropped
    PostBatch(const PostBatch&) = delete;
    PostBatch& operator=(const PostBatch&) = delete;

    void flush();

    static void setBatching(Batching mode);
    // At most this many rows to a round trip (0: the built-in number); fewer
    // when their values would not fit in one.
    static void setRowsPerTrip(int rows);
    // Rows the server has taken several to a round trip since the program
    // started, in every table.
    static int64_t rowsSentSeveralToATrip();

private:
    Table& table_;
};

}  // namespace quarvo::db
