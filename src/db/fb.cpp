#include "db/fb.h"

#include "common/textfile.h"
#include "db/charset.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <unistd.h>

namespace quarvo::db::fb {

IMaster* master() {
    ensureEngineEnvironment();
    static IMaster* m = fb_get_master_interface();
    return m;
}

IUtil* util() {
    static IUtil* u = master()->getUtilInterface();
    return u;
}

// The embedded engine keeps its lock files in /tmp/firebird, which only root
// and group firebird may write; an ordinary user gets a lock folder of its own.
void ensureEngineEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::getenv("FIREBIRD_LOCK")) return;
        const char* standard = "/tmp/firebird";
        if (access(standard, W_OK | X_OK) == 0 || (access(standard, F_OK) != 0 && geteuid() == 0))
            return;
        QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (dir.isEmpty()) dir = QDir::homePath() + "/.cache";
        dir += "/quarvo-firebird-lock";
        QDir().mkpath(dir);
        setenv("FIREBIRD_LOCK", QFile::encodeName(dir).constData(), 1);
    });
}

Status::Status() : BaseStatusWrapper<Status>(master()->getStatus()) {}

Status::~Status() { status->dispose(); }

void Status::checkException(Status* s) {
    if (s->dirty && (s->getState() & IStatus::STATE_ERRORS)) raise(s->status);
}

namespace {

// True when the status vector holds any of the codes (the first one is often
// a general code such as "deadlock", the precise one comes after it).
bool holdsCode(const ISC_STATUS* v, std::initializer_list<ISC_STATUS> codes) {
    while (v && *v != isc_arg_end) {
        if (v[0] == isc_arg_gds && std::find(codes.begin(), codes.end(), v[1]) != codes.end()) return true;
        v += v[0] == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

}  // namespace

void Status::raise(IStatus* st) {
    char text[2048];
    util()->formatStatus(text, sizeof text, st);
    char state[6] = {};
    const ISC_STATUS* errors = st->getErrors();
    fb_sqlstate(state, errors);
    long code = (errors && errors[0] == isc_arg_gds) ? long(errors[1]) : 0;
    // Texts quoted from the database come in the connection's character set.
    const QByteArray raw(text);
    QString message = (isValidUtf8(raw) ? QString::fromUtf8(raw) : decodeWindows1252(raw)).trimmed();
    for (const ISC_STATUS* p = errors; p && *p != isc_arg_end; p += 2) {
        if (p[0] == isc_arg_gds && p[1] == isc_transliteration_failed) {
            message += QLatin1Char('\n') + msg::transliterationFailed;
            break;
        }
        if (p[0] == isc_arg_cstring) ++p;  // length, then pointer
    }
    QString sqlState = QString::fromLatin1(state);
    if (!sqlState.isEmpty()) message += QStringLiteral("\nSQLSTATE = %1").arg(sqlState);
    // The server words a row lock held by another attachment as a
    // "deadlock", which it is not: say what happened first.
    if (holdsCode(errors, {isc_update_conflict, isc_lock_conflict, isc_lock_timeout}))
        message = msg::lockConflict + u'\n' + message;
    throw DbError(message, sqlState, code);
}

}  // namespace quarvo::db::fb
