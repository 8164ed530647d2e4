#pragma once
// The INSERT lines the replay benchmarks run, and the table they fill: the
// same lines for our runner and for isql-fb, so both do the same work.

#include <QByteArray>
#include <QLatin1Char>
#include <QString>

namespace quarvo::bench {

inline const char* const replayTable =
    "CREATE TABLE BENCH (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), VALOR NUMERIC(15,2), DATA DATE)";

inline QByteArray insertLine(int i) {
    return QStringLiteral("INSERT INTO BENCH (ID, NOME, VALOR, DATA) VALUES (%1, 'cliente %2', %3.%4, '2020-%5-%6')")
        .arg(i)
        .arg(i * 7919 % 1000003)
        .arg(i % 100000)
        .arg(i % 100, 2, 10, QLatin1Char('0'))
        .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
        .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

}  // namespace quarvo::bench
