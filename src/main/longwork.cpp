#include "main/longwork.h"

#include "app/dialogs.h"
#include "db/connection.h"
#include "main/gridsnapshotmodel.h"
#include "main/gridview.h"
#include "main/uFrmQuarvo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvo {

namespace {

// Both sides of one run: the worker reports through ops::Progress, the
// progress window reads and cancels through app::WorkMonitor.
class Work final : public ops::Progress, public app::WorkMonitor {
public:
    Work(QObject* gui, int undoingBoxDelay) : gui_(gui), undoingBoxDelay_(undoingBoxDelay) { clock_.start(); }

    // The worker's side.
    void begin(const QString& what, int64_t total) override {
        std::lock_guard lock(mutex_);
        what_ = what;
        total_ = total;
    }
    bool stopRequested(int64_t done) override {
        done_.store(done, std::memory_order_relaxed);
        return done >= stopAt_.load(std::memory_order_relaxed);
    }
    void statementStarted(db::Connection& connection) override {
        std::lock_guard lock(mutex_);
        connection_ = &connection;
        if (cancelled_) sendCancel();
    }
    void statementEnded() override {
        db::Connection* connection;
        bool sent;
        {
            std::lock_guard lock(mutex_);
            connection = std::exchange(connection_, nullptr);
            sent = std::exchange(cancelSent_, false);
        }
        // A cancel that came as the statement was ending would fail the next call.
        if (sent && connection) connection->clearPendingCancel();
    }
    void tell(const QString& text) override {
        QMetaObject::invokeMethod(gui_, [text] { app::showMessage(text); }, Qt::BlockingQueuedConnection);
    }
    void undoing(const QString& text) override {
        std::lock_guard lock(mutex_);
        undoingText_ = text;
        undoClock_.start();
    }
    void run(const std::function<void(ops::Progress&)>& work) {
        try {
            work(*this);
        } catch (...) {
            error_ = std::current_exception();
        }
        finished_ = true;
    }
    std::exception_ptr error() const { return error_; }

    // The window's side. The progress window is for the work that can be
    // stopped: it goes once the work has ended, or once an undo after a stop
    // has lasted long enough for its box to show meanwhile.
    bool finished() const override { return finished_ || undoOutlasted(); }
    bool ended() const { return finished_; }
    // The box's text while the undo goes on; empty before it started.
    QString undoingText() const {
        std::lock_guard lock(mutex_);
        return undoingText_;
    }
    QString progressText() const override {
        std::lock_guard lock(mutex_);
        return ops::progressText(what_, done_, total_, clock_.elapsed());
    }
    qint64 done() const override { return done_; }
    qint64 total() const override {
        std::lock_guard lock(mutex_);
        return total_;
    }
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        stopAt_ = 0;
        sendCancel();
    }
    void cancelAt(qint64 done) override { stopAt_ = done; }
    bool statementRunning() const override {
        std::lock_guard lock(mutex_);
        return connection_ != nullptr;
    }

private:
    bool undoOutlasted() const {
        std::lock_guard lock(mutex_);
        return undoingBoxDelay_ >= 0 && undoClock_.isValid() && undoClock_.elapsed() >= undoingBoxDelay_;
    }
    void sendCancel() {
        if (!connection_ || cancelSent_) return;
        connection_->cancelOperation();
        cancelSent_ = true;
    }

    QObject* gui_;
    const int undoingBoxDelay_;
    QElapsedTimer clock_;
    QElapsedTimer undoClock_;
    QString undoingText_;
    mutable std::mutex mutex_;
    QString what_;  // until the work says: one statement
    int64_t total_ = -1;
    std::atomic<int64_t> done_ = 0;
    std::atomic<int64_t> stopAt_ = INT64_MAX;
    std::atomic<bool> finished_ = false;
    bool cancelled_ = false;
    bool cancelSent_ = false;
    db::Connection* connection_ = nullptr;
    std::exception_ptr error_;
};

// After the box of a stop that is still undoing: the undo's own window, which
// cannot be stopped.
class UndoMonitor final : public app::WorkMonitor {
public:
    explicit UndoMonitor(const Work& work) : work_(work) {}
    bool finished() const override { return work_.ended(); }
    QString progressText() const override { return QStringLiteral("Desfazendo as alterações da operação..."); }
    qint64 done() const override { return 0; }
    qint64 total() const override { return -1; }
    void cancel() override {}
    void cancelAt(qint64) override {}
    bool statementRunning() const override { return false; }

private:
    const Work& work_;
};

void showCancelled(const QString& text) {
    app::messageBox(ops::cancelledCaption, text, app::MsgIcon::Information, app::MsgButton::Ok, app::MsgButton::Ok);
}

// The grid models must not read the data sets while the worker uses them:
// each lends its data set to the work, and the view paints a snapshot of
// what it showed. Afterwards the models take their data sets back, the view
// shows its model again, and the model catches up once with what the work did.
class GridsHeld {
public:
    explicit GridsHeld(TfrmQuarvo& w) : view_(*static_cast<GridView*>(w.DBDados)) {
        // Work run from within other long work finds the grid already held.
        if (view_.showsSnapshot()) return;
        GridModel& shown = w.gridSource();
        for (GridModel* m : {&w.dtstable, &w.dtsScript}) {
            const bool inView = m == &shown;
            held_.push_back({m, std::make_unique<GridSnapshotModel>(*m, inView ? view_.firstRowInView() : 0,
                                                                     inView ? view_.lastRowInView() : -1)});
            if (inView) view_.showSnapshot(*held_.back().snapshot);
        }
    }
    ~GridsHeld() {
        if (held_.empty()) return;
        for (Held& h : held_) h.snapshot->giveBack();
        view_.showModel();
        for (Held& h : held_) h.model->applyPendingChanges();
    }

private:
    struct Held {
        GridModel* model;
        std::unique_ptr<GridSnapshotModel> snapshot;
    };
    GridView& view_;
    std::vector<Held> held_;
};

}  // namespace

void showOnWindow(QObject* context, std::function<void()> update) {
    QMetaObject::invokeMethod(context, std::move(update), Qt::QueuedConnection);
}

bool runLongWork(TfrmQuarvo& w, const QString& title, const std::function<void(ops::Progress&)>& work) {
    app::ProgressRequest request{QString(title).remove(u'&')};
    app::DialogProvider& dialogs = app::dialogs();
    Work state(&w, dialogs.undoingBoxDelay());
    dialogs.workStarting(request, state);
    bool undoBoxShown = false;
    {
        GridsHeld held(w);
        std::thread worker([&] { state.run(work); });
        // Until the window shows, the main window keeps painting but takes
        // no input; afterwards the modal window keeps input away from it.
        const int delay = dialogs.progressDelay();
        if (delay > 0) {
            QElapsedTimer waited;
            waited.start();
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (state.finished() || waited.elapsed() >= delay) loop.quit();
            });
            poll.start(10);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (!state.finished()) dialogs.progress(request, state);
        // A stop whose undo outlasted the wait: the box says it is underway
        // (true from the moment the work stopped), then the undo is waited for.
        if (!state.ended()) {
            showCancelled(state.undoingText());
            undoBoxShown = true;
            UndoMonitor undo(state);
            if (!state.ended()) dialogs.progress({request.title, /*cancellable=*/false}, undo);
        }
        worker.join();
        // The work's last label updates, before the grid and the caller go on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    if (std::exception_ptr e = state.error()) {
        try {
            std::rethrow_exception(e);
        } catch (const ops::Cancelled& c) {
            if (!undoBoxShown) showCancelled(c.message());
            return false;
        }
    }
    return true;
}

bool runRecordedWork(TfrmQuarvo& w, const QString& title,
                      const std::function<void(ops::Progress&, ops::HistoryScope&)>& work) {
    ops::HistoryScope history = w.historyKeeper.scope();
    for (;;) {
        try {
            return runLongWork(w, title, [&](ops::Progress& p) { work(p, history); });
        } catch (const ops::NeedsConsent& question) {
            if (history.withoutHistory) throw;
            if (app::messageBox(ops::noHistoryCaption, question.message(), app::MsgIcon::Warning,
                                app::MsgButton::Yes | app::MsgButton::No, app::MsgButton::No) != app::MsgButton::Yes)
                return false;
            history.withoutHistory = true;
        }
    }
}

}  // namespace quarvo
