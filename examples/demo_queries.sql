-- The queries the demonstration runs on examples/demo.sql.
SELECT id, name, city FROM dept ORDER BY id;

SELECT e.id, e.name, d.name AS dept, e.salary, e.hired, e.updated
  FROM emp e LEFT JOIN dept d ON d.id = e.dept_id
 ORDER BY e.id;

SELECT d.name AS dept, COUNT(e.id) AS staff, SUM(e.salary) AS payroll
  FROM dept d LEFT JOIN emp e ON e.dept_id = d.id
 GROUP BY d.name ORDER BY d.name;

UPDATE emp SET salary = salary * 1.05 WHERE dept_id = 20;

SELECT name, salary FROM emp WHERE salary IS NOT NULL ORDER BY salary DESC;

SELECT * FROM no_such_table;
