#!/usr/bin/env bash
# Makes dados.xlsx and dados.ods from dados.csv with LibreOffice Calc
# (Debian's libreoffice-calc-nogui), headless. Run once; the files are kept
# with the tests, which read them without LibreOffice.
# CSV import options: ',' separator, '"' quotes, UTF-8, from line 1, column 2
# as text (codes keep their leading zeros), English (US) formats, formulas
# evaluated.
set -euo pipefail
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
printf '%s\r\n' \
    'codigo,cep,valor,quando,hora,momento,ativo,obs,formula,pct' \
    '1,01001000,1234.56,2013-01-27,12:30:00,2013-01-27 08:15:30,TRUE,"linha 1' \
    'linha 2",=1+2,15%' \
    '2,00123,-0.001,1900-01-01,00:00:01,1900-03-01 23:59:59,FALSE,"a  b   c",=NA(),100%' \
    '' \
    '' \
    '4,999,5,,,,,"tab	aqui",,' \
    '9,9,9,9,9,9,9,9,9,9' \
    '9,9,9,9,9,9,9,9,9,9' \
    '9,9,9,9,9,9,9,9,9,9' >dados.csv
for format in xlsx ods; do
    soffice -env:UserInstallation="file://$profile" --headless \
        --infilter="CSV:44,34,76,1,1/1/2/2/3/1,1033,false,true,false,false,false,-1,true" \
        --convert-to "$format" --outdir . dados.csv
done
