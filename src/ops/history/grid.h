#pragma once
// The history of the grid's own writes (edits, new rows, Ctrl+Delete, the
// text panel's "Confirma").

#include "db/rowjournal.h"
#include "history/history.h"
#include "ops/history/rowrecording.h"

#include <QString>
#include <functional>
#include <memory>
#include <utility>

namespace quarvo::db { class Connection; }

namespace quarvo::ops {

// The grid's own writes (edits, new rows, Ctrl+Delete, the text panel's
// "Confirma"): one entry per table and caption, growing until the commit
// and finished just before it. A row whose entry cannot be written (a full
// disk) is refused before it is posted.
class GridHistory : public db::RowJournal {
public:
    // `openedStore` gives the connected database's history (null while not
    // connected), opening it when first asked for.
    GridHistory(db::Connection& connection, std::function<history::Store*()> openedStore)
        : conn_(connection), openedStore_(std::move(openedStore)) {}
    ~GridHistory() override;

    // The entry under way waits for the commit; later rows go to an entry
    // under this caption.
    void setCaption(const QString& caption);
    const QString& caption() const { return caption_; }
    void beforeCommit();
    void transactionEnded(bool committed);

    void beforeWrite(const QString& table) override;
    void updated(const QString& table, const std::vector<db::RawColumn>& key,
                 const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow) override;
    void inserted(const QString& table, const std::vector<db::RawColumn>& key, const db::RawRow& keyValues) override;
    void deleted(const QString& table, const std::vector<db::RawColumn>& key, const std::vector<db::RawColumn>& others,
                 const db::RawRow& row) override;

    // While it lives, the grid's writes go under `caption`.
    class Caption {
    public:
        Caption(GridHistory& grid, const QString& caption);
        ~Caption();
        Caption(const Caption&) = delete;
        Caption& operator=(const Caption&) = delete;

    private:
        GridHistory& grid_;
        QString previous_;
    };

private:
    void finishCurrent();
    template <class Tell>
    void tell(Tell&& tell);
    db::Connection& conn_;
    std::function<history::Store*()> openedStore_;
    QString caption_ = gridEditCaption;
    std::unique_ptr<RowsEntry> current_;

public:
    static inline const QString gridEditCaption = QStringLiteral("Edição na grade");
};

}  // namespace quarvo::ops
