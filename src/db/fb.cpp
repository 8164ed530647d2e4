#include "db/fb.h"

#include "common/textfile.h"
#include "db/charset.h"

#include <QDir>
#include <QStringList>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <unistd.h>
#include <vector>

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

// The program's own words for the codes of Firebird 4 and later that an
// operator is likely to meet: the 3.0.11 client has no text for them and
// says only "unknown ISC error <code>". @1, @2 stand for the server's arguments.
const char* ownText(ISC_STATUS code) {
    switch (code) {
    case 335545126: return "O comando SQL é longo demais: o máximo é @1 bytes";
    case 335545127: return "O comando foi interrompido: passou do tempo máximo de execução definido na configuração do servidor";
    case 335545128: return "O comando foi interrompido: passou do tempo máximo de execução definido para esta conexão";
    case 335545129: return "O comando foi interrompido: passou do tempo máximo de execução definido para ele";
    case 335545130: return "A conexão foi encerrada pelo administrador do banco de dados";
    case 335545131: return "A conexão foi encerrada pelo servidor por ficar ociosa além do tempo permitido";
    case 335545132: return "O banco de dados está desligado (shutdown)";
    case 335545133: return "O servidor Firebird está sendo desligado";
    case 335545138: return "A precisão de DECFLOAT deve ser 16 ou 34";
    case 335545139: return "Divisão por zero com valor DECFLOAT";
    case 335545140: return "Resultado inexato com valor DECFLOAT: não pode ser representado exatamente";
    case 335545141: return "Operação inválida com valor DECFLOAT (por exemplo 0/0, ou um texto que não é número)";
    case 335545142: return "Estouro com valor DECFLOAT: o expoente do resultado passa do maior permitido";
    case 335545143: return "Estouro para baixo com valor DECFLOAT: o expoente do resultado fica abaixo do menor permitido";
    case 335545153: return "Erro ao calcular a expressão do índice \"@1\" da tabela \"@2\"";
    case 335545158: return "A precisão deve estar entre @1 e @2";
    case 335545206: return "Não foi possível reiniciar a sessão";
    case 335545209: return "A transação foi desfeita porque a sessão foi reiniciada: as alterações foram perdidas";
    case 335545213: return "Fuso horário inválido: @1 (use +horas:minutos ou -horas:minutos, entre -14:00 e +14:00)";
    case 335545214: return "Região de fuso horário desconhecida: @1 (use um nome como America/Sao_Paulo, ou +hh:mm)";
    case 335545215: return "Identificador de fuso horário inválido: @1";
    case 335545259: return "Erro ao processar as conversões de tipos pedidas ao conectar (isc_dpb_set_bind): \"@1\"";
    case 335545260: return "O comando a seguir falhou: @1";
    case 335545261: return "Não é possível converter @1 em @2";
    case 335545264: return "Sem permissão para a operação CREATE @1";
    case 335545265: return "SUSPEND só pode ser usado com a cláusula RETURNS, num procedimento ou EXECUTE BLOCK";
    case 335545269: return "Mais de um registro de origem corresponde ao mesmo registro de destino no MERGE";
    case 335545272: return "A sessão não pôde ser reiniciada; a conexão foi encerrada";
    default: return nullptr;
    }
}

// One code of a status vector and the arguments that follow it.
struct StatusEntry {
    ISC_STATUS code = 0;
    QStringList args;
};

std::vector<StatusEntry> statusEntries(const ISC_STATUS* v) {
    std::vector<StatusEntry> entries;
    while (v && *v != isc_arg_end) {
        switch (v[0]) {
        case isc_arg_gds: entries.push_back({v[1], {}}); break;
        case isc_arg_string:
        case isc_arg_interpreted:
            if (!entries.empty()) entries.back().args << QString::fromUtf8(reinterpret_cast<const char*>(v[1]));
            break;
        case isc_arg_cstring:
            if (!entries.empty())
                entries.back().args << QString::fromUtf8(reinterpret_cast<const char*>(v[2]), int(v[1]));
            break;
        case isc_arg_number:
            if (!entries.empty()) entries.back().args << QString::number(v[1]);
            break;
        default: break;
        }
        v += v[0] == isc_arg_cstring ? 3 : 2;
    }
    return entries;
}

// Replaces fbclient's "unknown ISC error <code>" lines by a text of the
// program's own when it has one, and says for each such code the code and
// the arguments the server sent, so that the message is never without them.
QString explainUnknownCodes(QString message, const ISC_STATUS* errors) {
    QStringList notes;
    for (const StatusEntry& e : statusEntries(errors)) {
        const QString unknown = QStringLiteral("unknown ISC error %1").arg(e.code);
        if (!message.contains(unknown)) continue;
        QString text;
        if (const char* own = ownText(e.code)) {
            text = QString::fromUtf8(own);
            for (int i = 0; i < e.args.size(); ++i) text.replace(QStringLiteral("@%1").arg(i + 1), e.args[i]);
        } else {
            text = QStringLiteral("Erro %1 do servidor Firebird (o cliente Firebird 3 não tem texto para ele)").arg(e.code);
        }
        message.replace(unknown, text);
        QString note = QStringLiteral("Código do erro: %1").arg(e.code);
        if (!e.args.isEmpty()) note += QStringLiteral("; argumentos: ") + e.args.join(QStringLiteral(", "));
        notes << note;
    }
    if (!notes.isEmpty()) message += QLatin1Char('\n') + notes.join(QLatin1Char('\n'));
    return message;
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
    message = explainUnknownCodes(message, errors);
    if (message.isEmpty()) message = QStringLiteral("Erro %1 do Firebird, sem mensagem").arg(code);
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
    DbError error(message, sqlState, code);
    error.setConcurrentUpdate(holdsCode(errors, {isc_update_conflict}) && !holdsCode(errors, {isc_lock_timeout}));
    throw error;
}

}  // namespace quarvo::db::fb
