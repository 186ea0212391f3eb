-- The table store of the suite. One text for both engines: the installer
-- replaces the type words in braces by the engine's own ({DATE}, {TIME},
-- {BOOL}, {BLOB}, {AUTOKEY}). Dates and times are ISO text on SQLite
-- (yyyy-MM-dd, HH:mm:ss.zzz), so they sort and compare correctly.
-- Every statement may run again on a store that has it already; a column
-- added here later is added to older stores by Migrator.
-- Layout rule (Migrator reads it): one column per line inside a table.
-- SQLite does not enforce VARCHAR(n): Migrator adds a check of every such
-- length there, so both engines refuse a text that is too long.

CREATE TABLE IF NOT EXISTS account (
  account_id INTEGER NOT NULL PRIMARY KEY,
  street VARCHAR(50),
  house VARCHAR(50),
  flat VARCHAR(50),
  trans_station VARCHAR(50),
  route VARCHAR(50),
  point_id INTEGER,
  account VARCHAR(15),
  tenant VARCHAR(50),
  prim_1 VARCHAR(30),
  prim_2 VARCHAR(30),
  account_xml INTEGER
);
CREATE INDEX IF NOT EXISTS account_point ON account (point_id);
CREATE INDEX IF NOT EXISTS account_station ON account (trans_station);
CREATE INDEX IF NOT EXISTS account_address ON account (street, house, flat);

CREATE TABLE IF NOT EXISTS point (
  point_id INTEGER NOT NULL PRIMARY KEY,
  name VARCHAR(25),
  x_coord DOUBLE PRECISION,
  y_coord DOUBLE PRECISION
);
CREATE INDEX IF NOT EXISTS point_name ON point (name);

CREATE TABLE IF NOT EXISTS map (
  plan_id INTEGER NOT NULL PRIMARY KEY,
  name VARCHAR(25),
  map {BLOB}
);
CREATE INDEX IF NOT EXISTS map_name ON map (name);

CREATE TABLE IF NOT EXISTS clasure (
  plan_id INTEGER,
  point_id INTEGER,
  x INTEGER,
  y INTEGER
);
-- Holds the positions too: a plan's marks are read from the index alone.
CREATE INDEX IF NOT EXISTS clasure_plan ON clasure (plan_id, point_id, x, y);
CREATE INDEX IF NOT EXISTS clasure_point ON clasure (point_id);

CREATE TABLE IF NOT EXISTS bearing (
  bearing_id {AUTOKEY},
  point_id INTEGER
);
CREATE INDEX IF NOT EXISTS bearing_point ON bearing (point_id);

CREATE TABLE IF NOT EXISTS type_unit (
  type_id INTEGER NOT NULL PRIMARY KEY,
  name TEXT,
  possibility INTEGER
);

CREATE TABLE IF NOT EXISTS unit (
  unit_id INTEGER NOT NULL PRIMARY KEY,
  number_ INTEGER,
  type_id INTEGER,
  possibility INTEGER,
  passw VARCHAR(6),
  report_name TEXT,
  pult INTEGER,
  "limit" INTEGER,
  number_xml TEXT,
  version INTEGER,
  passw_h VARCHAR(16)
);
CREATE INDEX IF NOT EXISTS unit_number ON unit (number_, type_id);

CREATE TABLE IF NOT EXISTS account_electro (
  account_id INTEGER,
  unit_id INTEGER
);
CREATE INDEX IF NOT EXISTS account_electro_account ON account_electro (account_id);
CREATE INDEX IF NOT EXISTS account_electro_unit ON account_electro (unit_id);

CREATE TABLE IF NOT EXISTS plm_net (
  unit_id INTEGER NOT NULL PRIMARY KEY,
  number_ INTEGER,
  l_group INTEGER,
  l_address INTEGER
);
CREATE INDEX IF NOT EXISTS plm_net_address ON plm_net (l_address, l_group);

CREATE TABLE IF NOT EXISTS crypto (
  unit_id INTEGER NOT NULL,
  level_access INTEGER NOT NULL,
  mode_crypto INTEGER,
  e_key {BLOB},
  a_key {BLOB},
  PRIMARY KEY (unit_id, level_access)
);

CREATE TABLE IF NOT EXISTS additional_account (
  account_id INTEGER NOT NULL PRIMARY KEY,
  additional TEXT
);

CREATE TABLE IF NOT EXISTS balance (
  balance_id INTEGER NOT NULL PRIMARY KEY,
  name TEXT
);

CREATE TABLE IF NOT EXISTS balance_account (
  balance_id INTEGER,
  account_id INTEGER,
  koeff INTEGER,
  f_master {BOOL}
);
CREATE INDEX IF NOT EXISTS balance_account_group ON balance_account (balance_id, account_id);
CREATE INDEX IF NOT EXISTS balance_account_account ON balance_account (account_id);

CREATE TABLE IF NOT EXISTS metering (
  account_id INTEGER NOT NULL,
  unit_id INTEGER NOT NULL,
  date_m {DATE} NOT NULL,
  time_m {TIME} NOT NULL,
  tariff INTEGER NOT NULL,
  w_ DOUBLE PRECISION,
  PRIMARY KEY (account_id, unit_id, date_m, time_m, tariff)
);
CREATE INDEX IF NOT EXISTS metering_unit ON metering (unit_id, tariff, date_m);
CREATE INDEX IF NOT EXISTS metering_date ON metering (date_m);
-- Whether a point was read in a period (reception report) by a seek.
CREATE INDEX IF NOT EXISTS metering_account_date ON metering (account_id, date_m);

CREATE TABLE IF NOT EXISTS last_kr (
  account_id INTEGER,
  unit_id INTEGER,
  date_m {DATE},
  date_old {DATE},
  w_old DOUBLE PRECISION
);
CREATE INDEX IF NOT EXISTS last_kr_unit ON last_kr (unit_id, date_m);

CREATE TABLE IF NOT EXISTS additional_info (
  unit_id INTEGER,
  date_m {DATE},
  time_m {TIME},
  works INTEGER,
  correction INTEGER,
  summa INTEGER,
  status INTEGER,
  err INTEGER,
  c_hour INTEGER,
  c_day INTEGER,
  kl INTEGER,
  time_peak_power INTEGER,
  ddm INTEGER,
  last_seance INTEGER,
  complete {BOOL},
  ddm_b INTEGER,
  ddm_c INTEGER,
  last_seance_c INTEGER,
  last_seance_b INTEGER,
  power INTEGER
);
-- The open rows of the current run only: finding a meter's open row and
-- closing them all at a run's start stay quick after years of runs (closing
-- a row touches no other index).
CREATE INDEX IF NOT EXISTS additional_info_open ON additional_info (unit_id) WHERE complete = false;
CREATE INDEX IF NOT EXISTS additional_info_unit ON additional_info (unit_id);
CREATE INDEX IF NOT EXISTS additional_info_date ON additional_info (date_m);

CREATE TABLE IF NOT EXISTS unit_power (
  account_id INTEGER,
  unit_id INTEGER,
  date_m {DATE},
  time_m {TIME},
  type INTEGER,
  phase INTEGER,
  power DOUBLE PRECISION
);
CREATE INDEX IF NOT EXISTS unit_power_unit ON unit_power (unit_id, date_m);
CREATE INDEX IF NOT EXISTS unit_power_date ON unit_power (date_m);

CREATE TABLE IF NOT EXISTS tamper (
  account_id INTEGER,
  unit_id INTEGER,
  date_fix {DATE},
  time_fix {TIME},
  type_id INTEGER,
  n_counter INTEGER,
  date_tamper {DATE},
  time_tamper {TIME},
  sec_last INTEGER,
  sec_total INTEGER
);
CREATE INDEX IF NOT EXISTS tamper_unit ON tamper (unit_id, date_fix);
CREATE INDEX IF NOT EXISTS tamper_date ON tamper (date_fix);

CREATE TABLE IF NOT EXISTS state_dlms (
  account_id INTEGER,
  date_m {DATE},
  time_m {TIME},
  unit_id INTEGER,
  status INTEGER,
  delta INTEGER,
  date_calendar {DATE},
  time_calendar {TIME},
  period_profile INTEGER,
  breaker INTEGER,
  bias TEXT,
  date_activation {DATE},
  time_activation {TIME}
);
CREATE INDEX IF NOT EXISTS state_dlms_unit ON state_dlms (unit_id, date_m);
CREATE INDEX IF NOT EXISTS state_dlms_date ON state_dlms (date_m);

CREATE TABLE IF NOT EXISTS task (
  account_id INTEGER,
  unit_id INTEGER,
  date_m {DATE},
  time_m {TIME},
  operation INTEGER,
  param INTEGER
);
CREATE INDEX IF NOT EXISTS task_unit_date ON task (unit_id, date_m, operation);
CREATE INDEX IF NOT EXISTS task_date ON task (date_m);

CREATE TABLE IF NOT EXISTS system_info (
  system_id INTEGER NOT NULL PRIMARY KEY,
  system_name TEXT,
  system_value TEXT
);
