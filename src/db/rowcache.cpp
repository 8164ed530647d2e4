/*
 * Stores fixed-size rows in chunks and moves chunks between memory and a scratch file to bound
 * memory use. New rows go from reserve() to commit() or insertReserved(); reads and writes go
 * through bring(), which loads a chunk that is not in memory. Both paths get buffers from
 * freeSlot(), which evicts a chunk once the bound is reached. The use clock picks what to evict,
 * and the dirty and inFile flags tell whether it must be written first.
 */
#include "db/rowcache.h"

#include "db/error.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quarvo::db {

namespace {

// Read when a cache is built, so a change leaves existing caches as they are.
std::atomic<size_t> memoryLimit{RowCache::kDefaultMemoryLimit};
std::atomic<size_t> chunkSize{RowCache::kDefaultChunkBytes};

[[noreturn]] void fileFailed(int error) {
    throw DbError(msg::rowScratchFile(QString::fromLocal8Bit(std::strerror(error))));
}

}  // namespace

size_t RowCache::defaultMemoryLimit() { return memoryLimit.load(); }
// Leaving out `chunkBytes` also resets the chunk size to its built-in value.
void RowCache::setDefaultMemoryLimit(size_t bytes, size_t chunkBytes) {
    memoryLimit.store(bytes ? bytes : kDefaultMemoryLimit);
    chunkSize.store(chunkBytes ? chunkBytes : kDefaultChunkBytes);
}

RowCache::RowCache(size_t rowSize, size_t limit, size_t chunkBytes)
    : rowSize_(rowSize ? rowSize : 1) {
    if (!chunkBytes) chunkBytes = chunkSize.load();
    if (!limit) limit = defaultMemoryLimit();
    // Chunks hold whole rows. With the defaults and rows of 100 bytes, 262144 / 100 gives 2621
    // rows, so a chunk takes 262100 bytes and 128 of them fit the limit.
    rowsPerChunk_ = std::max<size_t>(1, chunkBytes / rowSize_);
    chunkBytes_ = rowsPerChunk_ * rowSize_;
    // Two chunks at least: a caller may hold one row while it asks for another.
    maxResident_ = std::max<size_t>(2, limit / chunkBytes_);
}

RowCache::~RowCache() {
    if (fd_ >= 0) ::close(fd_);
}

// Calling it again before the row is committed returns the same space.
uint8_t* RowCache::reserve() {
    if (size_t(storedCount_) == chunks_.size() * rowsPerChunk_) {
        Chunk c;
        // Taken before the chunk is added, so a failure here leaves the lists unchanged.
        c.data = freeSlot(false);
        c.lastUse = ++clock_;
        c.dirty = true;
        chunks_.push_back(std::move(c));
        resident_.push_back(chunks_.size() - 1);
    }
    return bring(storedCount_, true);
}

void RowCache::commit() {
    if (ordered_) order_.push_back(storedCount_);
    ++storedCount_;
    ++count_;
}

void RowCache::makeOrder() {
    if (ordered_) return;
    // Until the list exists no row has been erased or inserted in between, so places and stored
    // positions are the same numbers.
    order_.resize(size_t(count_));
    for (int64_t i = 0; i < count_; ++i) order_[size_t(i)] = i;
    ordered_ = true;
}

void RowCache::insertReserved(int64_t place) {
    place = std::clamp<int64_t>(place, 0, count_);
    if (place == count_) {
        commit();
        return;
    }
    makeOrder();
    // With three rows and place 1, the list 0, 1, 2 becomes 0, 3, 1, 2; no row bytes move.
    order_.insert(order_.begin() + place, storedCount_);
    ++storedCount_;
    ++count_;
}

// The row's stored space is not reused, so storedCount_ stays; a place out of range is ignored.
void RowCache::erase(int64_t place) {
    if (place < 0 || place >= count_) return;
    makeOrder();
    order_.erase(order_.begin() + place);
    --count_;
}

uint8_t* RowCache::bring(int64_t i, bool forWriting) {
    const size_t index = size_t(i) / rowsPerChunk_;
    Chunk& c = chunks_[index].data ? chunks_[index] : load(index);
    c.lastUse = ++clock_;
    if (forWriting) c.dirty = true;
    // With 2621 rows of 100 bytes per chunk, row 6000 is in chunk 2, at row 758, byte 75800.
    return c.data.get() + (size_t(i) % rowsPerChunk_) * rowSize_;
}

RowCache::Chunk& RowCache::load(size_t index) {
    // The chunk is marked resident after the whole read; if that fails, its data stays null and a
    // later call can try again.
    std::unique_ptr<uint8_t[]> buf = freeSlot(true);
    Chunk& c = chunks_[index];
    size_t done = 0;
    const off_t at = off_t(index) * off_t(chunkBytes_);
    while (done < chunkBytes_) {
        // A read may return fewer bytes than asked, so the loop goes on from `done`; an
        // interrupted call is repeated.
        ssize_t n = ::pread(fd_, buf.get() + done, chunkBytes_ - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fileFailed(errno);
        if (n == 0) fileFailed(EIO);  // the file is shorter than what was written to it
        done += size_t(n);
    }
    c.data = std::move(buf);
    c.dirty = false;
    resident_.push_back(index);
    return c;
}

std::unique_ptr<uint8_t[]> RowCache::freeSlot(bool forReading) {
    auto fresh = [&] { return std::unique_ptr<uint8_t[]>(new uint8_t[chunkBytes_]); };
    if (resident_.size() < maxResident_) return fresh();
    auto byUse = [&](size_t a, size_t b) { return chunks_[a].lastUse < chunks_[b].lastUse; };
    auto victim = std::min_element(resident_.begin(), resident_.end(), byUse);
    Chunk* c = &chunks_[*victim];
    // Written out before it is let go: a failure leaves the cache as it was.
    if (c->dirty || !c->inFile) {
        try {
            writeChunk(*victim);
        } catch (const DbError&) {
            // The file takes no more. A chunk the file already holds can still
            // make room, and rows already read are read back even beyond the
            // bound rather than lost; only reading further rows fails.
            auto clean = resident_.end();
            // Looks for the least recently used chunk whose file copy is current, since dropping
            // it needs no write.
            for (auto it = resident_.begin(); it != resident_.end(); ++it)
                if (chunks_[*it].inFile && !chunks_[*it].dirty && (clean == resident_.end() || byUse(*it, *clean)))
                    clean = it;
            if (clean != resident_.end()) {
                victim = clean;
                c = &chunks_[*victim];
            } else if (forReading) {
                return fresh();
            } else {
                throw;
            }
        }
    }
    // Moving the buffer out leaves the chunk's data null, which makes bring() load it at its next
    // use.
    resident_.erase(victim);
    return std::move(c->data);
}

void RowCache::openFile() {
    const QByteArray dir = QFile::encodeName(QDir::tempPath());
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, unlinked at once.
        QByteArray name = dir + "/quarvo-rows-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) fileFailed(errno);
        ::unlink(name.constData());
    }
    fd_ = fd;
}

void RowCache::writeChunk(size_t index) {
    if (fd_ < 0) openFile();
    Chunk& c = chunks_[index];
    // Each chunk has a fixed place in the file, so writing it again replaces its earlier copy.
    const off_t at = off_t(index) * off_t(chunkBytes_);
    size_t done = 0;
    while (done < chunkBytes_) {
        ssize_t n = ::pwrite(fd_, c.data.get() + done, chunkBytes_ - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fileFailed(n < 0 ? errno : ENOSPC);
        done += size_t(n);
    }
    // Counted at its first write alone, and the flags change after the last byte: a write that
    // fails midway leaves the chunk dirty and in memory.
    if (!c.inFile) ++fileChunks_;
    c.inFile = true;
    c.dirty = false;
}

}  // namespace quarvo::db
