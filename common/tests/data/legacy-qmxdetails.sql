-- A database as an older install left it: the class table with its columns in
-- another order and a column the class no longer has, its link table, and
-- AUTOINCREMENT bookkeeping.
CREATE TABLE CTestQmxDetails (qmxname_h_STRING TEXT,h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT,
  address_h_STRING TEXT,attachable_type_h_STRING TEXT,attachable_id_h_LONGLONG INTEGER,
  retired_h_STRING TEXT,created_at_h_STRING TEXT,update_at_h_STRING TEXT,port_h_LONGLONG INTEGER,
  secure_h_BOOL VARCHAR(6));
CREATE TABLE CTestQmxDetails_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER NOT NULL,
  child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL);
CREATE INDEX CTestQmxDetails_index_ONE ON CTestQmxDetails_polymorphic ( parent_id ,child_name);
CREATE INDEX CTestQmxDetails_index_TWO ON CTestQmxDetails_polymorphic ( parent_id );
CREATE INDEX CTestQmxDetails_index_THREE ON CTestQmxDetails_polymorphic ( parent_id ,child_id,child_type);
INSERT INTO CTestQmxDetails VALUES ('remoteqmx', 2, '10.0.0.2', '', -1, 'x', 'Mar-01-2024 10:00:00:000 am', 'Mar-01-2024 10:00:00:000 am', 443, 'TRUE');
INSERT INTO CTestQmxDetails VALUES ('localqmx', 7, '10.0.0.7', '', -1, 'y', 'Mar-02-2024 10:00:00:000 am', 'Mar-02-2024 10:00:00:000 am', 8443, 'FALSE');
INSERT INTO CTestQmxDetails VALUES ('localqmx', 3, '10.0.0.3', '', -1, 'z', 'Mar-03-2024 11:30:00:000 pm', 'Mar-04-2024 01:15:00:000 am', 443, 'TRUE');
