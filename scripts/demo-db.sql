/* The demo database: what an operator meets when repairing data.
   scripts/make-demo-db.sh runs this through isql-fb on the embedded engine,
   right after CREATE DATABASE (UTF8, page size 8192) and SET NAMES UTF8.
   This file is UTF-8. */

/* Customers: accented text, a legacy column in charset NONE holding
   Windows-1252 bytes (as an old import left them), a text BLOB. */
CREATE TABLE CLIENTES (
    CODIGO          INTEGER NOT NULL,
    NOME            VARCHAR(60) NOT NULL,
    NOME_LEGADO     VARCHAR(60) CHARACTER SET NONE,
    CIDADE          VARCHAR(40),
    UF              CHAR(2),
    CPF             VARCHAR(14),
    NASCIMENTO      DATE,
    CADASTRO        TIMESTAMP,
    LIMITE_CREDITO  NUMERIC(15,4),
    ATIVO           BOOLEAN,
    OBSERVACOES     BLOB SUB_TYPE 1,
    CONSTRAINT PK_CLIENTES PRIMARY KEY (CODIGO)
);

/* Products: money, a floating weight, a binary BLOB holding text. */
CREATE TABLE PRODUTOS (
    CODIGO          INTEGER NOT NULL,
    DESCRICAO       VARCHAR(80) NOT NULL,
    UNIDADE         CHAR(2),
    PRECO           NUMERIC(15,4),
    CUSTO           NUMERIC(15,4),
    PESO_KG         DOUBLE PRECISION,
    ESTOQUE         INTEGER,
    CODIGO_BARRAS   VARCHAR(13),
    ATIVO           BOOLEAN,
    FICHA_TECNICA   BLOB SUB_TYPE 0,
    CONSTRAINT PK_PRODUTOS PRIMARY KEY (CODIGO)
);

/* Orders: the big table (~100,000 rows). */
CREATE TABLE PEDIDOS (
    NUMERO          INTEGER NOT NULL,
    CLIENTE         INTEGER NOT NULL,
    DATA_PEDIDO     DATE NOT NULL,
    HORA_PEDIDO     TIME,
    EMISSAO         TIMESTAMP,
    VALOR_TOTAL     NUMERIC(15,4),
    DESCONTO_PCT    DOUBLE PRECISION,
    PAGO            BOOLEAN,
    SITUACAO        VARCHAR(20),
    OBSERVACAO      VARCHAR(200),
    CONSTRAINT PK_PEDIDOS PRIMARY KEY (NUMERO),
    CONSTRAINT FK_PEDIDOS_CLIENTE FOREIGN KEY (CLIENTE) REFERENCES CLIENTES (CODIGO)
);

/* Order lines: a foreign key into PEDIDOS (and one into PRODUTOS). */
CREATE TABLE ITENS_PEDIDO (
    PEDIDO          INTEGER NOT NULL,
    ITEM            SMALLINT NOT NULL,
    PRODUTO         INTEGER NOT NULL,
    QUANTIDADE      NUMERIC(15,4) NOT NULL,
    PRECO_UNITARIO  NUMERIC(15,4) NOT NULL,
    CONSTRAINT PK_ITENS_PEDIDO PRIMARY KEY (PEDIDO, ITEM),
    CONSTRAINT FK_ITENS_PEDIDO_PEDIDO FOREIGN KEY (PEDIDO) REFERENCES PEDIDOS (NUMERO),
    CONSTRAINT FK_ITENS_PEDIDO_PRODUTO FOREIGN KEY (PRODUTO) REFERENCES PRODUTOS (CODIGO)
);

/* Cash book imported twice by mistake: no primary key, duplicate rows. */
CREATE TABLE MOVIMENTO_CAIXA (
    DATA_MOVIMENTO  DATE,
    HORA            TIME,
    HISTORICO       VARCHAR(60),
    TIPO            CHAR(1),
    VALOR           NUMERIC(15,4),
    CONFERIDO       BOOLEAN
);

CREATE VIEW VW_PEDIDOS_CLIENTES (NUMERO, DATA_PEDIDO, CLIENTE, NOME, CIDADE, VALOR_TOTAL, PAGO) AS
    SELECT P.NUMERO, P.DATA_PEDIDO, C.CODIGO, C.NOME, C.CIDADE, P.VALOR_TOTAL, P.PAGO
    FROM PEDIDOS P
    JOIN CLIENTES C ON C.CODIGO = P.CLIENTE;

COMMIT;

/* A few hand-written customers with Windows-1252 bytes in NOME_LEGADO. */
INSERT INTO CLIENTES (CODIGO, NOME, NOME_LEGADO, CIDADE, UF, CPF, NASCIMENTO, CADASTRO, LIMITE_CREDITO, ATIVO, OBSERVACOES)
VALUES (1, 'José da Conceição', x'4A6F73E920646120436F6E636569E7E36F', 'São Paulo', 'SP', '123.456.789-09',
        DATE '1975-03-14', TIMESTAMP '2019-06-01 08:30:00', 15000.5000, TRUE,
        'Cliente desde 2019.
Prefere entrega pela manhã.');
INSERT INTO CLIENTES (CODIGO, NOME, NOME_LEGADO, CIDADE, UF, CPF, NASCIMENTO, CADASTRO, LIMITE_CREDITO, ATIVO, OBSERVACOES)
VALUES (2, 'Açúcar União Ltda.', x'41E7FA63617220556E69E36F', 'Maceió', 'AL', NULL,
        NULL, TIMESTAMP '2020-01-15 14:05:30', 250000.0000, TRUE, NULL);
INSERT INTO CLIENTES (CODIGO, NOME, NOME_LEGADO, CIDADE, UF, CPF, NASCIMENTO, CADASTRO, LIMITE_CREDITO, ATIVO, OBSERVACOES)
VALUES (3, 'Maçã & Cia. – Hortifrúti', x'4D61E7E32026204369612E209620486F7274696672FA7469', 'Florianópolis', 'SC', '987.654.321-00',
        DATE '1988-11-30', TIMESTAMP '2021-09-09 17:45:12', 0.0001, FALSE,
        'Cadastro antigo: nome com "aspas" e apóstrofo d''água.');
INSERT INTO CLIENTES (CODIGO, NOME, NOME_LEGADO, CIDADE, UF, CPF, NASCIMENTO, CADASTRO, LIMITE_CREDITO, ATIVO, OBSERVACOES)
VALUES (4, 'Preço Baixo Comércio', x'507265E76F20426169786F20436F6DE97263696F', 'Brasília', 'DF', NULL,
        DATE '2000-02-29', NULL, NULL, NULL, '');

/* The rest of the customers, generated on the server. */
SET TERM ^ ;
EXECUTE BLOCK AS
    DECLARE I INTEGER = 5;
BEGIN
    WHILE (I <= 1000) DO
    BEGIN
        INSERT INTO CLIENTES (CODIGO, NOME, NOME_LEGADO, CIDADE, UF, CPF, NASCIMENTO, CADASTRO,
                              LIMITE_CREDITO, ATIVO, OBSERVACOES)
        VALUES (:I,
            DECODE(MOD(:I, 8), 0, 'João', 1, 'Maria', 2, 'Antônio', 3, 'Lúcia', 4, 'Sebastião',
                               5, 'Conceição', 6, 'André', 'Inês')
                || ' ' ||
            DECODE(MOD(:I / 8, 6), 0, 'Araújo', 1, 'Gonçalves', 2, 'Magalhães', 3, 'Simões', 4, 'Brandão', 'Assunção')
                || ' ' || :I,
            DECODE(MOD(:I, 5), 0, x'53E36F205061756C6F', 1, x'41E7FA63617220556E69E36F',
                               2, x'4A6F73E9', 3, NULL, 'Rio de Janeiro'),
            DECODE(MOD(:I, 6), 0, 'São Paulo', 1, 'Belém', 2, 'Goiânia', 3, 'Vitória', 4, 'Curitiba', 'Niterói'),
            DECODE(MOD(:I, 6), 0, 'SP', 1, 'PA', 2, 'GO', 3, 'ES', 4, 'PR', 'RJ'),
            IIF(MOD(:I, 10) = 0, NULL,
                LPAD(MOD(:I * 7919, 1000), 3, '0') || '.' || LPAD(MOD(:I * 104729, 1000), 3, '0') || '.' ||
                LPAD(MOD(:I * 31, 1000), 3, '0') || '-' || LPAD(MOD(:I, 100), 2, '0')),
            IIF(MOD(:I, 13) = 0, NULL, DATEADD(-(7000 + MOD(:I * 37, 18000)) DAY TO DATE '2024-01-01')),
            DATEADD(28800 + MOD(:I * 97, 36000) SECOND TO CAST(DATEADD(MOD(:I, 1800) DAY TO DATE '2019-01-01') AS TIMESTAMP)),
            IIF(MOD(:I, 17) = 0, NULL, MOD(:I * 7919, 50000000) * 0.0001),
            IIF(MOD(:I, 11) = 0, NULL, MOD(:I, 4) <> 0),
            IIF(MOD(:I, 3) = 0, 'Observação do cliente ' || :I || ': contato por e-mail.', NULL));
        I = I + 1;
    END
END^
SET TERM ; ^

INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECO, CUSTO, PESO_KG, ESTOQUE, CODIGO_BARRAS, ATIVO, FICHA_TECNICA)
VALUES (1, 'Café torrado e moído 500 g', 'PC', 18.9000, 11.2500, 0.5, 240, '7891234567895', TRUE,
        'Café 100% arábica.
Torra média; validade: 12 meses.');
INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECO, CUSTO, PESO_KG, ESTOQUE, CODIGO_BARRAS, ATIVO, FICHA_TECNICA)
VALUES (2, 'Açúcar cristal 1 kg', 'PC', 4.7900, 3.1000, 1.0, 1200, '7890000000017', TRUE,
        x'41E7FA636172206372697374616C0D0A50726F6475E7E36F206E6163696F6E616C2E');
INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECO, CUSTO, PESO_KG, ESTOQUE, CODIGO_BARRAS, ATIVO, FICHA_TECNICA)
VALUES (3, 'Pão de queijo congelado', 'KG', 32.4990, 19.0000, 1.0, 0, NULL, FALSE, NULL);

SET TERM ^ ;
EXECUTE BLOCK AS
    DECLARE I INTEGER = 4;
BEGIN
    WHILE (I <= 200) DO
    BEGIN
        INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECO, CUSTO, PESO_KG, ESTOQUE, CODIGO_BARRAS, ATIVO, FICHA_TECNICA)
        VALUES (:I,
            DECODE(MOD(:I, 7), 0, 'Feijão carioca', 1, 'Arroz agulhinha', 2, 'Óleo de soja', 3, 'Macarrão espaguete',
                               4, 'Farinha de mandioca', 5, 'Leite condensado', 'Sabão em pó') || ' nº ' || :I,
            DECODE(MOD(:I, 3), 0, 'UN', 1, 'KG', 'CX'),
            MOD(:I * 7919, 1000000) * 0.0001 + 1,
            MOD(:I * 7919, 1000000) * 0.00007,
            :I / 7.0e0,
            MOD(:I * 13, 500) - 20,
            IIF(MOD(:I, 4) = 0, NULL, '789' || LPAD(:I * 97, 10, '0')),
            MOD(:I, 9) <> 0,
            IIF(MOD(:I, 2) = 0, 'Ficha técnica do produto ' || :I || ': embalagem plástica, conservar em local seco.', NULL));
        I = I + 1;
    END
END^

/* 100,000 orders, and two lines for each of the first 2,000. */
EXECUTE BLOCK AS
    DECLARE I INTEGER = 1;
    DECLARE D DATE;
BEGIN
    WHILE (I <= 100000) DO
    BEGIN
        D = DATEADD(MOD(:I, 2190) DAY TO DATE '2019-01-01');
        INSERT INTO PEDIDOS (NUMERO, CLIENTE, DATA_PEDIDO, HORA_PEDIDO, EMISSAO, VALOR_TOTAL, DESCONTO_PCT,
                             PAGO, SITUACAO, OBSERVACAO)
        VALUES (:I,
            MOD(:I * 37, 1000) + 1,
            :D,
            DATEADD(MOD(:I * 53, 36000) SECOND TO TIME '08:00:00'),
            DATEADD(28800 + MOD(:I * 53, 36000) SECOND TO CAST(:D AS TIMESTAMP)),
            MOD(:I * 7919, 20000000) * 0.0001 + 5,
            IIF(MOD(:I, 5) = 0, NULL, MOD(:I, 20) / 3.0e0),
            IIF(MOD(:I, 29) = 0, NULL, MOD(:I, 3) <> 0),
            DECODE(MOD(:I, 4), 0, 'ABERTO', 1, 'FATURADO', 2, 'ENTREGUE', 'CANCELADO'),
            IIF(MOD(:I, 50) = 0, 'Entregar após às 14h — portão lateral', NULL));
        IF (I <= 2000) THEN
        BEGIN
            INSERT INTO ITENS_PEDIDO (PEDIDO, ITEM, PRODUTO, QUANTIDADE, PRECO_UNITARIO)
            VALUES (:I, 1, MOD(:I, 200) + 1, MOD(:I, 12) + 1, MOD(:I * 7919, 1000000) * 0.0001 + 1);
            INSERT INTO ITENS_PEDIDO (PEDIDO, ITEM, PRODUTO, QUANTIDADE, PRECO_UNITARIO)
            VALUES (:I, 2, MOD(:I * 7, 200) + 1, MOD(:I, 5) * 0.25 + 0.5, MOD(:I * 31, 1000000) * 0.0001 + 1);
        END
        I = I + 1;
    END
END^
SET TERM ; ^

/* The cash book: 40 distinct entries, each imported twice, a few three times. */
SET TERM ^ ;
EXECUTE BLOCK AS
    DECLARE I INTEGER = 1;
    DECLARE COPIA INTEGER;
BEGIN
    WHILE (I <= 40) DO
    BEGIN
        COPIA = 1;
        WHILE (COPIA <= IIF(MOD(:I, 10) = 0, 3, 2)) DO
        BEGIN
            INSERT INTO MOVIMENTO_CAIXA (DATA_MOVIMENTO, HORA, HISTORICO, TIPO, VALOR, CONFERIDO)
            VALUES (DATEADD(:I / 4 DAY TO DATE '2024-03-01'),
                DATEADD(:I * 900 SECOND TO TIME '08:00:00'),
                DECODE(MOD(:I, 5), 0, 'Venda à vista', 1, 'Pagamento de fornecedor', 2, 'Depósito bancário',
                                   3, 'Sangria do caixa', 'Recebimento de duplicata') || ' nº ' || (1000 + :I),
                IIF(MOD(:I, 5) IN (1, 3), 'S', 'E'),
                MOD(:I * 7919, 10000000) * 0.0001,
                IIF(MOD(:I, 7) = 0, NULL, MOD(:I, 2) = 0));
            COPIA = COPIA + 1;
        END
        I = I + 1;
    END
END^
SET TERM ; ^

COMMIT;
