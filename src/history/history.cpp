/*
 * Keeps a record of row changes on disk for each database, so that a committed operation can be
 * undone later. An operation gets a Recorder from Store::begin(), announces a section before that
 * section's rows, and ends with finish(), finishCommitted() or abandon(). After finish() the
 * entry's id waits in the store until transactionEnded() settles it as applied or not. An entry is
 * a JSON description replaced by rename and, when rows were recorded, a binary row file that can
 * be decoded only with the sections in that description. RowReader checks and unpacks those rows
 * for the reading methods, while reconcile() settles entries left open by a program that ended
 * early.
 */
#include "history/history.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtEndian>

#include <array>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quarvo::history {

namespace {

// Eight bytes, so the first row starts at offset 8. RowReader refuses a file that does not begin
// with them.
const QByteArray rowsMagic = "QVHROWS1";
constexpr int64_t roomCheckEvery = 4 << 20;  // bytes written between two looks at the free space

// The reflected CRC-32 that zlib also computes, one table lookup per byte; "123456789" gives
// 0xCBF43926. Row files on disk depend on it, so a different polynomial or inversion would make
// existing ones read as damaged. Inverting on entry and on exit lets an earlier result be passed
// as `crc` to continue over more bytes.
uint32_t crc32(const char* p, size_t n, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ uint8_t(p[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// A rename survives a power loss only once the folder holding the name is flushed too. This is
// best effort: a folder that cannot be opened or flushed is not reported.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// These words are stored in the descriptions. Renaming one makes entries already on disk fall
// through stateFromKey() to NotApplied, which can no longer be undone.
const char* stateKey(State s) {
    switch (s) {
    case State::Recording: return "recording";
    case State::Pending: return "pending";
    case State::Applied: return "applied";
    case State::Undone: return "undone";
    case State::NotApplied: return "notapplied";
    case State::NoHistory: return "nohistory";
    }
    return "notapplied";
}

State stateFromKey(const QString& k) {
    for (State s : {State::Recording, State::Pending, State::Applied, State::Undone, State::NotApplied, State::NoHistory})
        if (k == QLatin1String(stateKey(s))) return s;
    // An unknown or missing word gets the cautious answer: NotApplied is not undoable, so a
    // description that is not understood does not lead to an undo.
    return State::NotApplied;
}

// entryFrom() compares against the same words, so a new kind has to be added in both places;
// there, a word it does not know reads as Updated.
const char* kindKey(ChangeKind k) {
    switch (k) {
    case ChangeKind::Updated: return "updated";
    case ChangeKind::Deleted: return "deleted";
    case ChangeKind::Inserted: return "inserted";
    }
    return "updated";
}

QJsonArray columnsJson(const std::vector<db::RawColumn>& cols) {
    QJsonArray a;
    for (const db::RawColumn& c : cols)
        a.append(QJsonObject{{"name", c.name},
                             {"type", int(c.type)},
                             {"subType", int(c.subType)},
                             {"length", int(c.length)},
                             {"charSet", int(c.charSet)},
                             {"scale", c.scale}});
    return a;
}

// Mirror of columnsJson(). A missing field reads as 0 or an empty name and raises no error.
std::vector<db::RawColumn> columnsFrom(const QJsonArray& a) {
    std::vector<db::RawColumn> cols;
    for (const QJsonValue& v : a) {
        const QJsonObject o = v.toObject();
        db::RawColumn c;
        c.name = o["name"].toString();
        c.type = unsigned(o["type"].toInt());
        c.subType = unsigned(o["subType"].toInt());
        c.length = unsigned(o["length"].toInt());
        c.charSet = unsigned(o["charSet"].toInt());
        c.scale = o["scale"].toInt();
        cols.push_back(c);
    }
    return cols;
}

QJsonObject entryJson(const Entry& e) {
    QJsonArray sections;
    for (const Section& s : e.sections) {
        QJsonObject so{{"table", s.table},
                       {"kind", kindKey(s.kind)},
                       {"key", columnsJson(s.key)},
                       {"changed", columnsJson(s.changed)}};
        if (s.wholeRow) so["wholeRow"] = true;  // absent in entries of keyed rows, as before it existed
        sections.append(so);
    }
    // The row count goes out as text because a JSON number held as a double is exact only up to
    // 2^53; entryFrom() parses it back from a string.
    return QJsonObject{{"id", e.id},
                       {"time", e.time.toString(Qt::ISODateWithMs)},
                       {"operation", e.operation},
                       {"table", e.table},
                       {"filter", e.filter},
                       {"text", e.text},
                       {"notes", QJsonArray::fromStringList(e.notes)},
                       {"rows", QString::number(e.rows)},
                       {"state", stateKey(e.state)},
                       {"undoes", e.undoes},
                       {"undoneBy", e.undoneBy},
                       {"sections", sections}};
}

// Gives nothing for bytes that are not a JSON object or that carry no id; other missing fields
// take empty or zero values. The id is required because both file names of the entry are built
// from it.
std::optional<Entry> entryFrom(const QByteArray& bytes) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    Entry e;
    e.id = o["id"].toString();
    e.time = QDateTime::fromString(o["time"].toString(), Qt::ISODateWithMs);
    e.operation = o["operation"].toString();
    e.table = o["table"].toString();
    e.filter = o["filter"].toString();
    e.text = o["text"].toString();
    for (const QJsonValue& n : o["notes"].toArray()) e.notes << n.toString();
    e.rows = o["rows"].toString().toLongLong();
    e.state = stateFromKey(o["state"].toString());
    e.undoes = o["undoes"].toString();
    e.undoneBy = o["undoneBy"].toString();
    for (const QJsonValue& v : o["sections"].toArray()) {
        const QJsonObject so = v.toObject();
        Section s;
        s.table = so["table"].toString();
        const QString k = so["kind"].toString();
        s.kind = k == "deleted" ? ChangeKind::Deleted : k == "inserted" ? ChangeKind::Inserted : ChangeKind::Updated;
        s.key = columnsFrom(so["key"].toArray());
        s.changed = columnsFrom(so["changed"].toArray());
        s.wholeRow = so["wholeRow"].toBool();
        e.sections.push_back(std::move(s));
    }
    if (e.id.isEmpty()) return std::nullopt;
    return e;
}

// Unset, non-numeric and negative values all give the fallback. Zero is accepted as a real
// setting.
int64_t envNumber(const char* name, int64_t fallback) {
    bool ok = false;
    const int64_t v = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && v >= 0 ? v : fallback;
}

}  // namespace

// Recording, Pending and NotApplied share one text, since none of them is known to have been
// committed.
QString stateText(State state) {
    switch (state) {
    case State::Applied: return QStringLiteral("aplicada");
    case State::Undone: return QStringLiteral("desfeita");
    case State::NoHistory: return QStringLiteral("sem histórico");
    case State::Recording:
    case State::Pending:
    case State::NotApplied: return QStringLiteral("não confirmada");
    }
    return {};
}

// The row file stores no count of values, so RowReader relies on this number to know where a row
// ends, and Recorder::row() must be given exactly this many. With 1 key column and 3 changed ones:
// Updated 1 + 2*3 = 7, Deleted 1 + 3 = 4, Inserted 1.
size_t Section::rowWidth() const {
    switch (kind) {
    case ChangeKind::Updated: return key.size() + 2 * changed.size();
    case ChangeKind::Deleted: return key.size() + changed.size();
    case ChangeKind::Inserted: return key.size();
    }
    return key.size();
}

// Starts from the key part, which holds the row as the operation left it, and puts the old values
// back by column name. With key A, B, C and changed B, the recorded row is a, b2, c, b1, b2: B
// matches key[1], so was[1] takes row[3 + 0] = b1 and the result is a, b1, c.
db::RawRow Section::wholeRowBefore(const db::RawRow& row) const {
    db::RawRow was(row.begin(), row.begin() + qsizetype(key.size()));
    for (size_t c = 0; c < changed.size(); ++c)
        for (size_t k = 0; k < key.size(); ++k)
            if (key[k].name == changed[c].name) was[k] = row[key.size() + c];
    return was;
}

Settings Settings::fromEnvironment() {
    Settings s;
    // The variable is in MB and the field in bytes, so the default is shifted down for the
    // fallback and the result shifted up again: 2 GiB becomes 2048 and returns as 2 GiB.
    s.keepFreeBytes = envNumber("QUARVO_HISTORY_KEEP_FREE_MB", s.keepFreeBytes >> 20) << 20;
    s.retentionDays = int(envNumber("QUARVO_HISTORY_DAYS", s.retentionDays));
    s.retentionBytes = envNumber("QUARVO_HISTORY_MAX_MB", s.retentionBytes >> 20) << 20;
    return s;
}

// ---- the row file ----

struct Recorder::File {
    QFile file;
    // Bytes of rows accepted so far, the magic not counted. NoRoom carries it to tell how far the
    // record had got.
    int64_t written = 0;
    int64_t sinceCheck = 0;
    int64_t handedToDisk = 0;  // bytes whose write-back was started
    QByteArray chunk;
    // Starts writing what is in the file so far to the disk without waiting
    // for it: the flush before the commit then finds little left to write
    // instead of the whole record at once.
    void startWriteBack() {
#ifdef __linux__
        // QFile's own buffer must be emptied first, because sync_file_range works on the
        // descriptor and sees only what has reached the kernel. The call does not make the data
        // durable; close() still needs its fsync.
        if (!file.flush() || written <= handedToDisk) return;
        ::sync_file_range(file.handle(), handedToDisk, written - handedToDisk, SYNC_FILE_RANGE_WRITE);
        handedToDisk = written;
#endif
    }
};

// id_ is copied from the member entry_, not from the moved-from parameter; this works because
// entry_ is declared before id_ in the class.
Recorder::Recorder(Store& store, Entry entry) : store_(&store), entry_(std::move(entry)), id_(entry_.id) {
    file_ = std::make_unique<File>();
    file_->file.setFileName(store_->folder() + '/' + id_ + ".rows");
    // The description first: an entry whose rows never came is then known
    // and shown as not applied.
    writeDescription();
    if (!file_->file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file_->file.write(rowsMagic) != rowsMagic.size())
        throw NoRoom(0, store_->freeBytes());
}

// The source is marked done, so its destructor does not abandon the entry that the new object now
// owns.
Recorder::Recorder(Recorder&& o) noexcept
    : store_(o.store_), entry_(std::move(o.entry_)), id_(std::move(o.id_)), file_(std::move(o.file_)),
      rows_(o.rows_), done_(std::exchange(o.done_, true)) {}

Recorder::~Recorder() {
    if (!done_) abandon();
}

void Recorder::writeDescription() { store_->save(entry_); }

// Saves the description before any row of the section is written, since a row stores only the
// section's index. Call it before the first row(): without a section, the index computed there
// wraps to 0xFFFFFFFF and readers refuse the row.
void Recorder::section(const Section& section) {
    entry_.sections.push_back(section);
    writeDescription();
}

// Kept in memory only; it reaches the disk with the next description written, by section() or at
// the end of the record. Repeated texts are dropped.
void Recorder::note(const QString& text) {
    if (!entry_.notes.contains(text)) entry_.notes << text;
}

// Builds the row in one buffer: length, section index, then per value a null mark and, unless
// null, a length and the bytes, and last the CRC. All numbers are little-endian. For a null and
// "ab" the length is 4 + 1 + (1 + 4 + 2) = 12, and the row takes 4 + 12 + 4 = 20 bytes.
void Recorder::row(const db::RawRow& values) {
    File& f = *file_;
    QByteArray& c = f.chunk;
    // Reserves the first 8 bytes: 0 to 3 for the length, filled in once the values are known, and
    // 4 to 7 for the section index.
    c.resize(8);
    const uint32_t sectionIndex = uint32_t(entry_.sections.size() - 1);
    qToLittleEndian(sectionIndex, c.data() + 4);
    for (const db::RawValue& v : values) {
        const char nullMark = v.null ? 1 : 0;
        c.append(nullMark);
        if (v.null) continue;
        char len[4];
        qToLittleEndian(uint32_t(v.bytes.size()), len);
        c.append(len, 4);
        c.append(v.bytes);
    }
    qToLittleEndian(uint32_t(c.size() - 4), c.data());  // length of what follows, before the CRC
    char crc[4];
    // Covers the section index and the values but not the length field itself, matching what
    // RowReader::next() recomputes.
    qToLittleEndian(crc32(c.constData() + 4, size_t(c.size() - 4)), crc);
    c.append(crc, 4);
    f.sinceCheck += c.size();
    // Asking the file system for every row would be costly, so the check runs about every 4 MiB.
    // It also demands room for another 4 MiB above the reserve, because that much may be written
    // before the next look.
    if (f.sinceCheck >= roomCheckEvery) {
        f.sinceCheck = 0;
        const int64_t available = store_->freeBytes();
        if (available - roomCheckEvery < store_->settings().keepFreeBytes)
            throw NoRoom(roomCheckEvery, available, f.written, rows_);
        f.startWriteBack();
    }
    if (f.file.write(c) != c.size()) throw NoRoom(c.size(), store_->freeBytes(), f.written, rows_);
    f.written += c.size();
    ++rows_;
}

// The rows flushed to the disk, then the description says they are all there.
void Recorder::close(State state) {
    // The order matters: Qt's buffer to the kernel, the kernel to the disk, and only then the
    // description with the row count. Saving the description earlier could leave it claiming rows
    // that a crash had lost.
    File& f = *file_;
    if (!f.file.flush()) throw NoRoom(0, store_->freeBytes());
    if (::fsync(f.file.handle()) != 0) throw NoRoom(0, store_->freeBytes());
    f.file.close();
    entry_.rows = rows_;
    entry_.state = state;
    writeDescription();
}

void Recorder::finish() {
    if (done_) return;
    // If this throws, done_ is still false, so the destructor marks the entry as not applied.
    close(State::Pending);
    store_->waiting_.push_back(id_);
    done_ = true;
}

// Does not join the waiting list, so a later rollback reported through transactionEnded() cannot
// change this entry.
void Recorder::finishCommitted() {
    if (done_) return;
    close(State::Applied);
    done_ = true;
}

void Recorder::abandon() noexcept {
    if (done_) return;
    // Set before the work, so that a failure below is not followed by a second attempt from the
    // destructor. Exceptions are swallowed because this runs while an operation is already
    // failing, and from that destructor.
    done_ = true;
    try {
        if (file_) file_->file.close();
        entry_.rows = rows_;
        entry_.state = State::NotApplied;
        writeDescription();
    } catch (...) {
        // The description still says Recording, which reads as not applied.
    }
}

// ---- the store ----

QString Store::folderFor(const QString& database) {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    // The database string names the folder through its hash: it may hold
    // characters no file name can.
    const QByteArray hash = QCryptographicHash::hash(database.trimmed().toUtf8(), QCryptographicHash::Sha1).toHex();
    return base + QStringLiteral("/quarvo/historico/") + QString::fromLatin1(hash.left(20));
}

Store::Store(const QString& database, Settings settings) : folder_(folderFor(database)), settings_(settings) {
    if (!QDir().mkpath(folder_))
        throw std::runtime_error(("history: cannot create " + folder_).toStdString());
    // The rows are the database's data: only their owner reads them.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // The parent folder shared by the histories of all databases is restricted as well. The
    // execute bit is needed to enter a folder.
    QFile::setPermissions(QFileInfo(folder_).path(), ownerOnly);
    QFile::setPermissions(folder_, ownerOnly);
    // The hash in the folder name cannot be turned back into the database string, so the string is
    // noted here once. An existing file is kept.
    QFile name(folder_ + QStringLiteral("/banco.txt"));
    if (!name.exists() && name.open(QIODevice::WriteOnly)) name.write(database.toUtf8() + '\n');
}

Store::~Store() = default;

// The time is UTC, so a change of the local clock for summer time does not disturb the order by
// name that entries() uses. Process id and counter separate ids made in the same millisecond; the
// counter is padded to six digits, as in "-4321-000007".
QString Store::newId() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz")) +
           QStringLiteral("-%1-%2").arg(::getpid()).arg(++counter_, 6, 10, QLatin1Char('0'));
}

// Writes a scratch file and renames it over the description, so a reader finds the old text or the
// new one, not a half-written one. The scratch name ends in ".tmp", which keeps it out of the
// "*.json" listing in entries(). Any failure, not only a full disk, is reported as NoRoom.
void Store::save(const Entry& entry) const {
    const QString path = folder_ + '/' + entry.id + QStringLiteral(".json");
    QFile tmp(path + QStringLiteral(".tmp"));
    const QByteArray bytes = QJsonDocument(entryJson(entry)).toJson(QJsonDocument::Compact);
    // A description still recording claims no rows and reads as not applied
    // whether it survives a crash or not: it is not waited for on the disk.
    const bool durable = entry.state != State::Recording;
    if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate) || tmp.write(bytes) != bytes.size() || !tmp.flush() ||
        (durable && ::fsync(tmp.handle()) != 0)) {
        tmp.close();
        tmp.remove();
        throw NoRoom(bytes.size(), freeBytes());
    }
    tmp.close();
    if (::rename(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        tmp.remove();
        throw NoRoom(bytes.size(), freeBytes());
    }
    if (durable) syncFolder(folder_);
}

// The names begin with the time, so reverse name order is newest first; prune() depends on that.
// Files that cannot be opened or parsed are skipped.
std::vector<Entry> Store::entries() const {
    std::vector<Entry> out;
    const QStringList names = QDir(folder_).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name | QDir::Reversed);
    for (const QString& n : names) {
        QFile f(folder_ + '/' + n);
        if (!f.open(QIODevice::ReadOnly)) continue;
        if (auto e = entryFrom(f.readAll())) out.push_back(std::move(*e));
    }
    return out;
}

std::optional<Entry> Store::entry(const QString& id) const {
    QFile f(folder_ + '/' + id + QStringLiteral(".json"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return entryFrom(f.readAll());
}

namespace {

// Reads one row chunk at the file's position: false at a clean end of the
// rows the entry claims; throws for anything damaged.
class RowReader {
public:
    // Only a reference to the entry is kept, so the caller's entry must outlive the reader.
    RowReader(const QString& path, const Entry& entry) : f_(path), entry_(entry) {
        if (!f_.open(QIODevice::ReadOnly) || f_.read(rowsMagic.size()) != rowsMagic) throw damaged();
    }
    std::runtime_error damaged() const {
        return std::runtime_error(
            QStringLiteral("O arquivo de histórico %1 está danificado ou incompleto.").arg(f_.fileName()).toStdString());
    }
    int64_t pos() const { return f_.pos(); }
    void seek(int64_t at) {
        if (!f_.seek(at)) throw damaged();
    }
    // The next row: its section, and its values when `row` is given.
    uint32_t next(db::RawRow* row) {
        char head[4];
        if (f_.read(head, 4) != 4) throw damaged();
        const uint32_t len = qFromLittleEndian<uint32_t>(head);
        // The section index alone takes 4 bytes, so a smaller length is damage. The upper bound is
        // tested before the buffer is sized, so that a corrupt length is not used to allocate.
        if (len < 4 || len > (1u << 31)) throw damaged();
        chunk_.resize(qsizetype(len) + 4);
        if (f_.read(chunk_.data(), chunk_.size()) != chunk_.size()) throw damaged();
        if (crc32(chunk_.constData(), len) != qFromLittleEndian<uint32_t>(chunk_.constData() + len)) throw damaged();
        const uint32_t section = qFromLittleEndian<uint32_t>(chunk_.constData());
        if (section >= entry_.sections.size()) throw damaged();
        if (!row) return section;
        const size_t width = entry_.sections[section].rowWidth();
        row->resize(width);
        const char* p = chunk_.constData() + 4;
        const char* end = chunk_.constData() + len;
        for (size_t i = 0; i < width; ++i) {
            if (p >= end) throw damaged();
            db::RawValue& v = (*row)[i];
            v.null = *p++ != 0;
            v.bytes.clear();
            if (v.null) continue;
            if (end - p < 4) throw damaged();
            const uint32_t vlen = qFromLittleEndian<uint32_t>(p);
            p += 4;
            // Compared with the bytes remaining rather than by advancing `p` first, so a large
            // length cannot form a pointer past the buffer.
            if (uint32_t(end - p) < vlen) throw damaged();
            v.bytes = QByteArray(p, qsizetype(vlen));
            p += vlen;
        }
        return section;
    }

private:
    QFile f_;
    const Entry& entry_;
    QByteArray chunk_;
};

}  // namespace

// Bytes after the claimed rows are not read. The same `row` object is refilled for each call, so
// `each` must copy what it wants to keep. An entry with no rows still needs a row file with a
// valid start.
void Store::readRows(const Entry& entry, const std::function<bool(size_t, const db::RawRow&)>& each) const {
    RowReader r(folder_ + '/' + entry.id + QStringLiteral(".rows"), entry);
    db::RawRow row;
    for (int64_t n = 0; n < entry.rows; ++n) {
        const uint32_t section = r.next(&row);
        if (!each(section, row)) return;
    }
}

std::vector<Store::SectionRows> Store::sectionStarts(const Entry& entry) const {
    RowReader r(folder_ + '/' + entry.id + QStringLiteral(".rows"), entry);
    std::vector<SectionRows> starts(entry.sections.size());
    for (int64_t n = 0; n < entry.rows; ++n) {
        // Taken before the row is read, so it points at the row's length field, where
        // readSection() can resume. With 20-byte rows, two of section 0 and then one of section 1
        // give starts 8 and 48.
        const int64_t at = r.pos();
        const uint32_t section = r.next(nullptr);
        if (starts[section].start < 0) starts[section].start = at;
        ++starts[section].rows;
    }
    return starts;
}

// `where` must come from sectionStarts() for the same entry. Reading ends once where.rows rows of
// this section have been seen, so foreign rows in between are passed over without being counted.
void Store::readSection(const Entry& entry, size_t section, const SectionRows& where,
                        const std::function<bool(const db::RawRow&)>& each) const {
    if (where.start < 0) return;
    RowReader r(folder_ + '/' + entry.id + QStringLiteral(".rows"), entry);
    r.seek(where.start);
    db::RawRow row;
    for (int64_t n = 0; n < where.rows;) {
        if (r.next(&row) != section) continue;  // rows of another section written in between
        ++n;
        if (!each(row)) return;
    }
}

Entry Store::newEntry(const QString& operation, const QString& table) {
    Entry e;
    e.id = newId();
    e.time = QDateTime::currentDateTime();
    e.operation = operation;
    e.table = table;
    return e;
}

Recorder Store::begin(const QString& operation, const QString& table, const QString& filter) {
    // Refuses before any file is created when the disk is already below the reserve.
    checkRoom(0);
    Entry e = newEntry(operation, table);
    e.filter = filter;
    e.state = State::Recording;
    // Set before the recorder is built, so lastBegun() names this entry even if creating its files
    // throws.
    lastBegun_ = e.id;
    return Recorder(*this, std::move(e));
}

void Store::noteWithoutHistory(const QString& operation, const QString& table, const QString& text) {
    Entry e = newEntry(operation, table);
    e.text = text;
    e.state = State::NoHistory;
    save(e);
}

void Store::transactionEnded(bool committed) {
    std::vector<QString> waiting;
    // The list is emptied first: if a save throws halfway, the entries left as Pending on disk are
    // no longer held back from reconcile(), which skips those in waiting_.
    waiting.swap(waiting_);
    for (const QString& id : waiting) {
        auto e = entry(id);
        // The entry may have been removed or settled since finish(), so the state on disk decides.
        if (!e || e->state != State::Pending) continue;
        e->state = committed ? State::Applied : State::NotApplied;
        save(*e);
        // Only a committed undo marks its target; after a rollback the original entry stays
        // Applied and can be undone again.
        if (committed && !e->undoes.isEmpty()) markUndone(e->undoes, e->id);
    }
}

void Store::discard(const QString& id) {
    std::erase(waiting_, id);
    // The rows go before the description. prune() finds entries through their descriptions, so a
    // row file left without one would not be cleaned up.
    QFile::remove(folder_ + '/' + id + QStringLiteral(".rows"));
    QFile::remove(folder_ + '/' + id + QStringLiteral(".json"));
}

// Unlike discard(), this keeps the files and marks the entry as not applied. Entries already
// settled are left as they are.
void Store::discardWaiting(const QString& id) {
    std::erase(waiting_, id);
    auto e = entry(id);
    if (!e || (e->state != State::Pending && e->state != State::Recording)) return;
    e->state = State::NotApplied;
    save(*e);
}

void Store::markUndone(const QString& undone, const QString& undo) {
    auto e = entry(undone);
    if (!e) return;
    e->state = State::Undone;
    e->undoneBy = undo;
    save(*e);
}

// Call it while no Recorder of this store is active: an entry still being recorded is not in
// waiting_ and would be marked as not applied. The callback is asked only about Pending entries.
void Store::reconcile(const std::function<bool(const Entry&)>& applied) {
    for (Entry& e : entries()) {
        if (e.state != State::Recording && e.state != State::Pending) continue;
        if (std::find(waiting_.begin(), waiting_.end(), e.id) != waiting_.end()) continue;
        // A record still being written never reached its commit: the commit
        // comes only after the rows are flushed.
        bool done = false;
        if (e.state == State::Pending) done = applied(e);
        e.state = done ? State::Applied : State::NotApplied;
        e.notes << (done ? QStringLiteral("Confirmada ao reabrir o banco: o programa terminou antes de anotar o commit.")
                         : QStringLiteral("O programa terminou antes do commit: nada desta operação ficou gravado."));
        save(e);
        if (done && !e.undoes.isEmpty()) markUndone(e.undoes, e.id);
    }
}

// Walks from newest to oldest and adds up the sizes of what is kept. With a limit of 20 and sizes
// 12, 10 and 5, the 12 stays, the 10 goes (22 > 20) and the 5 stays (17). Open entries count
// towards the total but are not removed, because their outcome is still undecided.
void Store::prune() {
    const QDateTime oldest = QDateTime::currentDateTime().addDays(-settings_.retentionDays);
    int64_t total = 0;
    for (const Entry& e : entries()) {  // newest first
        const QString base = folder_ + '/' + e.id;
        const int64_t size = QFileInfo(base + QStringLiteral(".rows")).size() + QFileInfo(base + QStringLiteral(".json")).size();
        const bool open = e.state == State::Recording || e.state == State::Pending;
        if (!open && (e.time < oldest || total + size > settings_.retentionBytes)) {
            QFile::remove(base + QStringLiteral(".rows"));
            QFile::remove(base + QStringLiteral(".json"));
            continue;
        }
        total += size;
    }
}

// Counts the blocks available to ordinary users, leaving out those reserved for root. A failed
// query gives 0, which reads as no room under any reserve above zero.
int64_t Store::freeBytes() const {
    struct statvfs s {};
    if (::statvfs(QFile::encodeName(folder_).constData(), &s) != 0) return 0;
    return int64_t(s.f_bavail) * int64_t(s.f_frsize);
}

void Store::checkRoom(int64_t bytes) const {
    const int64_t available = freeBytes();
    // Landing exactly on the reserve is allowed: with 5 GiB free and 2 GiB to keep, 3 GiB passes
    // and one byte more throws.
    if (available - bytes < settings_.keepFreeBytes) throw NoRoom(bytes, available);
}

}  // namespace quarvo::history
