#include "main/longwork.h"

#include "app/dialogs.h"
#include "db/connection.h"
#include "main/uFrmQuarvo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <climits>
#include <exception>
#include <mutex>
#include <thread>

namespace quarvo {

namespace {

// Both sides of one run: the worker reports through ops::Progress, the
// progress window reads and cancels through app::WorkMonitor.
class Work final : public ops::Progress, public app::WorkMonitor {
public:
    explicit Work(QObject* gui) : gui_(gui) { clock_.start(); }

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
    void run(const std::function<void(ops::Progress&)>& work) {
        try {
            work(*this);
        } catch (...) {
            error_ = std::current_exception();
        }
        finished_ = true;
    }
    std::exception_ptr error() const { return error_; }

    // The window's side.
    bool finished() const override { return finished_; }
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
    void sendCancel() {
        if (!connection_ || cancelSent_) return;
        connection_->cancelOperation();
        cancelSent_ = true;
    }

    QObject* gui_;
    QElapsedTimer clock_;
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

// The grids must not read the data sets while the worker uses them.
class GridsHeld {
public:
    explicit GridsHeld(TfrmQuarvo& w) : w_(w) {
        GridModel& shown = w.gridSource();
        const int first = qMax(0, w.DBDados->rowAt(0));
        int last = w.DBDados->rowAt(qMax(0, w.DBDados->viewport()->height() - 1));
        if (last < 0) last = first + 200;
        for (GridModel* m : {&w.dtstable, &w.dtsScript}) m == &shown ? m->hold(first, last) : m->hold(0, -1);
    }
    ~GridsHeld() {
        for (GridModel* m : {&w_.dtstable, &w_.dtsScript}) m->release();
    }

private:
    TfrmQuarvo& w_;
};

}  // namespace

void showOnWindow(QObject* context, std::function<void()> update) {
    QMetaObject::invokeMethod(context, std::move(update), Qt::QueuedConnection);
}

bool runLongWork(TfrmQuarvo& w, const QString& title, const std::function<void(ops::Progress&)>& work) {
    app::ProgressRequest request{QString(title).remove(u'&')};
    Work state(&w);
    app::DialogProvider& dialogs = app::dialogs();
    dialogs.workStarting(request, state);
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
        worker.join();
        // The work's last label updates, before the grid and the caller go on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    if (std::exception_ptr e = state.error()) {
        try {
            std::rethrow_exception(e);
        } catch (const ops::Cancelled& c) {
            app::messageBox(ops::cancelledCaption, c.message(), app::MsgIcon::Information, app::MsgButton::Ok,
                            app::MsgButton::Ok);
            return false;
        }
    }
    return true;
}

}  // namespace quarvo
