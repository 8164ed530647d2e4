#pragma once
// Rows as fbclient delivers them: each row is one output message buffer,
// stored back to back in chunks, so a cached row costs its message size and
// nothing per value.
//
// Only a bounded number of chunks stay in memory. The others live in a
// scratch file of the cache's own, created on the first spill with no name in
// the folder (or unlinked at once), so it goes away with the cache, and with
// the process however it ends. Rows keep random access: a chunk read back
// replaces the one used longest ago.
//
// A pointer to a row stays valid until another chunk is brought in; as the
// chunk used longest ago goes first, a caller may hold the last row it asked
// for while it asks for one more.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarvo::db {

class RowCache {
public:
    // `memoryLimit` 0 takes the process-wide default (defaultMemoryLimit()).
    explicit RowCache(size_t rowSize, size_t memoryLimit = 0, size_t chunkBytes = 0);
    ~RowCache();
    RowCache(const RowCache&) = delete;
    RowCache& operator=(const RowCache&) = delete;

    size_t rowSize() const { return rowSize_; }
    int64_t count() const { return count_; }
    const uint8_t* row(int64_t i) const { return const_cast<RowCache*>(this)->bring(stored(i), false); }
    // The row for writing: it goes back to the file when its chunk leaves memory.
    uint8_t* writableRow(int64_t i) { return bring(stored(i), true); }
    // Space for one more row; it counts once commit() is called, as the last
    // row, or once insertReserved() puts it at a place among the others.
    // Throws when the scratch file cannot take a chunk that has to leave memory.
    uint8_t* reserve();
    void commit();
    void insertReserved(int64_t place);
    // The row at `place` goes; the rows after it move up one place.
    void erase(int64_t place);

    // Bytes of rows held in memory, and bytes written out to the scratch file.
    size_t bytes() const { return resident_.size() * chunkBytes_; }
    size_t spilledBytes() const { return fileChunks_ * chunkBytes_; }
    bool spilled() const { return fd_ >= 0; }

    // Memory the caches of data sets opened from now on may hold (at least
    // two chunks each), and the size of their chunks. Settable so that tests
    // can make a cache spill with few rows; 0 restores the built-in value.
    static size_t defaultMemoryLimit();
    static void setDefaultMemoryLimit(size_t bytes, size_t chunkBytes = 0);
    static constexpr size_t kDefaultMemoryLimit = size_t(32) << 20;
    static constexpr size_t kDefaultChunkBytes = 256 * 1024;

private:
    struct Chunk {
        std::unique_ptr<uint8_t[]> data;  // null while it lives only in the file
        uint64_t lastUse = 0;
        bool dirty = false;   // changed since it was last written to the file
        bool inFile = false;  // the file holds a copy (maybe outdated, see dirty)
    };
    uint8_t* bring(int64_t i, bool forWriting);
    Chunk& load(size_t index);
    // A buffer for one chunk, evicting the one used longest ago when memory is full.
    std::unique_ptr<uint8_t[]> freeSlot(bool forReading);
    void openFile();
    void writeChunk(size_t index);

    // Where row `i` is stored: rows are stored in the order they came, and a
    // row inserted among the others or removed changes only the list of
    // places, made the first time that happens (a browse pays nothing).
    int64_t stored(int64_t i) const { return ordered_ ? order_[size_t(i)] : i; }
    void makeOrder();

    size_t rowSize_;
    size_t rowsPerChunk_;
    size_t chunkBytes_;
    size_t maxResident_;
    int64_t count_ = 0;   // rows in place
    int64_t storedCount_ = 0;  // rows stored, removed ones included
    bool ordered_ = false;
    std::vector<int64_t> order_;
    uint64_t clock_ = 0;
    std::vector<Chunk> chunks_;
    std::vector<size_t> resident_;  // indexes of the chunks in memory
    size_t fileChunks_ = 0;
    int fd_ = -1;
};

}  // namespace quarvo::db
