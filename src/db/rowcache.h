#pragma once
// Rows as fbclient delivers them: each row is one output message buffer,
// stored back to back in large chunks, so a cached row costs its message size
// and nothing per value.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace quarvo::db {

class RowCache {
public:
    explicit RowCache(size_t rowSize)
        : rowSize_(rowSize ? rowSize : 1), rowsPerChunk_(std::max<size_t>(1, kChunkBytes / rowSize_)) {}

    size_t rowSize() const { return rowSize_; }
    int64_t count() const { return count_; }
    uint8_t* row(int64_t i) {
        return chunks_[size_t(i) / rowsPerChunk_].get() + (size_t(i) % rowsPerChunk_) * rowSize_;
    }
    const uint8_t* row(int64_t i) const { return const_cast<RowCache*>(this)->row(i); }
    // Space for one more row; it counts once commit() is called.
    uint8_t* reserve() {
        if (size_t(count_) == chunks_.size() * rowsPerChunk_)
            chunks_.emplace_back(new uint8_t[rowsPerChunk_ * rowSize_]);
        return row(count_);
    }
    void commit() { ++count_; }
    size_t bytes() const { return chunks_.size() * rowsPerChunk_ * rowSize_; }

private:
    static constexpr size_t kChunkBytes = 256 * 1024;
    size_t rowSize_;
    size_t rowsPerChunk_;
    int64_t count_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
};

}  // namespace quarvo::db
