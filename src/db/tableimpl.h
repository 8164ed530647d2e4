#pragma once
// What the table's sources share: the statements that post rows, the queue
// and blocks of the batched posting, and moving values into parameters.

#include "db/datasetimpl.h"
#include "db/rawvalue.h"
#include "db/table.h"

#include <cstdint>
#include <map>
#include <vector>

namespace quarvo::db {

// One EXECUTE BLOCK that runs the UPDATE of up to `width` rows, in order.
struct Table::Block {
    fb::Ref<fb::IStatement> stmt;
    fb::Ref<fb::IMessageMetadata> input;  // the row count, then each row's parameters as updateRow's
    fb::Ref<fb::IMessageMetadata> output;
    unsigned width = 0;
};

// Edited rows waiting for their round trip, all writing the same columns in
// the same transaction.
struct Table::EditQueue {
    struct Row {
        int64_t index;
        std::vector<uint8_t> edited;
    };
    std::vector<int> columns;
    std::vector<bool> written;
    std::vector<Row> rows;
    uint64_t serial = 0;  // the transaction they were queued in
    size_t limit = 0;     // rows per round trip for these columns
    bool replaying = false;  // posting the queued rows one at a time
};

// The statements that post rows, prepared once and reused while the set of
// written columns stays the same.
struct Table::Statements {
    struct Prepared {
        std::vector<int> columns;  // written columns, in parameter order
        fb::Ref<fb::IStatement> stmt;
        fb::Ref<fb::IMessageMetadata> input;
        fb::Ref<fb::IMessageMetadata> output;  // RETURNING of an insert
        // Told to the journal: where its values start in the output, and
        // what they are.
        unsigned journalFirst = 0;
        std::vector<RawColumn> keyColumns, otherColumns;
    };
    Prepared update;
    Prepared updateBack;  // the same, reading the stored row back
    Prepared updateJournaled;  // the two, also returning the old values
    Prepared updateBackJournaled;
    Prepared insert;
    Prepared remove;
    Prepared removeJournaled;  // returning the whole row
    Prepared refresh;  // the BLOB columns of one row, by its key
    std::vector<int> blockColumns;    // the written columns of the blocks
    std::map<unsigned, Block> blocks;  // by width
    bool blocksJournaled = false;      // the blocks check the old values the journal is told
    size_t blockLimit = SIZE_MAX;      // rows to a block the server took, once it refused more
};

namespace detail {

unsigned valueSize(const ColumnInfo& c);
// Input metadata whose parameters have exactly the types of the given result
// columns, so values move from a row into a parameter by plain copying.
fb::Ref<Firebird::IMessageMetadata> metadataLike(fb::Status& st, const std::vector<const ColumnInfo*>& cols);
void copyValue(fb::Status& st, Firebird::IMessageMetadata* meta, unsigned param, uint8_t* msg, const ColumnInfo& c,
               const uint8_t* row);
// Runs a statement that must meet exactly one row. With RETURNING the server
// itself refuses, and undoes, a statement that meets several.
void executeOneRow(fb::Status& st, Firebird::IStatement* stmt, Firebird::ITransaction* tra,
                   Firebird::IMessageMetadata* in, void* inMsg, Firebird::IMessageMetadata* out, void* outMsg);

}  // namespace detail

}  // namespace quarvo::db
