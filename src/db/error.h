#pragma once
// Failures of the data-access layer: the server's or fbclient's own message
// (formatted as fbclient formats a status vector) or one of the layer's own.

#include "common/error.h"

namespace quarvo::db {

class DbError : public quarvo::Error {
public:
    explicit DbError(const QString& message, QString sqlState = {}, long gdsCode = 0)
        : quarvo::Error(message), sqlState_(std::move(sqlState)), gdsCode_(gdsCode) {}
    // "28000", "42S02", ... empty for the layer's own failures.
    const QString& sqlState() const noexcept { return sqlState_; }
    // The first isc_arg_gds code of the status vector (isc_... constants).
    long gdsCode() const noexcept { return gdsCode_; }
    // A row lock whose holder committed while this statement waited (not a
    // wait that timed out).
    bool concurrentUpdate() const noexcept { return concurrentUpdate_; }
    void setConcurrentUpdate(bool on) noexcept { concurrentUpdate_ = on; }

private:
    QString sqlState_;
    long gdsCode_;
    bool concurrentUpdate_ = false;
};

// The layer's own messages, in one place.
namespace msg {
inline const QString notConnected = QStringLiteral("Não conectado ao banco de dados");
inline const QString emptyQuery = QStringLiteral("Comando SQL vazio");
inline const QString dataSetClosed = QStringLiteral("Operação não permitida: o conjunto de dados está fechado");
inline const QString notEditing = QStringLiteral("O conjunto de dados não está em modo de edição ou inclusão");
inline const QString readOnly = QStringLiteral("O conjunto de dados é somente leitura");
inline const QString noCurrentRow = QStringLiteral("Não há registro corrente");
inline const QString noResultSet = QStringLiteral("O comando não retorna um conjunto de registros");
inline const QString noTableName = QStringLiteral("Nome da tabela não informado");
inline QString fieldNotFound(const QString& name) {
    return QStringLiteral("Campo '%1' não encontrado").arg(typedTextForMessage(name));
}
inline const QString lockConflict =
    QStringLiteral("Conflito de bloqueio: outra conexão alterou um registro que esta operação precisa alterar e "
                   "ainda não confirmou nem desfez a alteração, ou a confirmou durante a espera. Tente novamente "
                   "quando a outra conexão terminar.");
inline const QString rowVanished =
    QStringLiteral("O registro não foi encontrado para gravação: foi excluído ou alterado por outro usuário");
inline const QString severalRows = QStringLiteral(
    "O comando alteraria mais de um registro: foi desfeito e recusado");
inline const QString rowGone =
    QStringLiteral("O registro não foi encontrado: foi excluído, ou sua chave foi alterada, depois de lido");
// Values that belong to a transaction (BLOB ids, RDB$DB_KEY) after it ended.
inline const QString staleRow = QStringLiteral(
    "Os valores BLOB deste registro foram lidos numa transação já encerrada (commit ou rollback) e não há como "
    "relê-los por este registro: abra a consulta ou a tabela de novo");
inline const QString staleDbKey = QStringLiteral(
    "O registro não pode ser gravado: a tabela não tem chave primária, e a posição dos registros (RDB$DB_KEY) "
    "só vale na transação em que foram lidos, já encerrada (commit ou rollback). Abra a tabela de novo");
inline const QString rowUndone = QStringLiteral(
    "O registro mostra valores de uma transação desfeita (rollback), que podem não ser os gravados: abra a "
    "tabela de novo antes de alterá-lo ou de ler seus valores BLOB");
inline const QString readInterrupted = QStringLiteral(
    "A leitura dos registros foi interrompida: a transação em que eram lidos terminou (commit ou rollback). "
    "Abra de novo para ler os demais");
inline QString badSortList(const QString& text) {
    return QStringLiteral("Ordem inválida: '%1' (informe colunas separadas por vírgula, cada uma com ASC ou DESC opcional)")
        .arg(typedTextForMessage(text));
}
inline QString rowScratchFile(const QString& reason) {
    return QStringLiteral("Não foi possível guardar registros lidos no arquivo temporário: %1").arg(reason);
}
inline QString badIdentifier(const QString& text) {
    return QStringLiteral("'%1' não é um nome válido de tabela ou campo").arg(typedTextForMessage(text));
}
inline QString unrepresentable(const QString& characters, const QString& charset) {
    return QStringLiteral("O texto tem caracteres que o conjunto de caracteres %2 não representa: %1")
        .arg(characters, charset);
}
inline QString unknownLegacyCharset(const QString& setting) {
    return QStringLiteral("QUARVO_LEGACY_CHARSET=%1: conjunto de caracteres desconhecido "
                          "(informe UTF8 ou um conjunto de 8 bits como WIN1252 ou ISO8859_1)")
        .arg(setting);
}
// Added to the server's message when it cannot convert text between the
// connection's character set and a column's.
inline const QString transliterationFailed = QStringLiteral(
    "Há texto com caracteres que não existem num dos lados: no conjunto de caracteres da conexão "
    "(UTF8, ou num banco sem conjunto de caracteres WIN1252 ou o de QUARVO_LEGACY_CHARSET) ou no da coluna. "
    "Nenhum caractere foi trocado por '?'.");
}  // namespace msg

}  // namespace quarvo::db
