-- A small database for the query tool's demonstration: departments and
-- their staff, with integers, texts, decimals, dates, time stamps and NULLs.
CREATE TABLE dept (
  id   INT PRIMARY KEY,
  name VARCHAR(20) NOT NULL,
  city VARCHAR(20)
);

CREATE TABLE emp (
  id      INT PRIMARY KEY,
  name    VARCHAR(30) NOT NULL,
  dept_id INT,
  salary  DEC(10,2),
  hired   DATE,
  updated TIMESTAMP
);

INSERT INTO dept VALUES (10, 'Accounting', 'Lyon');
INSERT INTO dept VALUES (20, 'Research', 'Turku');
INSERT INTO dept VALUES (30, 'Sales', NULL);

INSERT INTO emp VALUES (1, 'Ada Byron', 20, 5200.00, '2019-03-04', '2026-12-01 09:15:00');
INSERT INTO emp VALUES (2, 'Émile Ôtsu', 20, 4875.50, '2020-11-23', '2026-12-02 17:40:12.5');
INSERT INTO emp VALUES (3, 'Grace Park', 10, 6100.25, '2015-07-01', NULL);
INSERT INTO emp VALUES (4, 'Linus O''Hara', 30, 3990.00, '2023-01-16', '2026-11-30 08:00:00');
INSERT INTO emp VALUES (5, 'Noor Haddad', NULL, NULL, '2024-09-09', '2026-12-24 23:59:59.999999');
