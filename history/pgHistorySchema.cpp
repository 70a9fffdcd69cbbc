#include "history/pgHistorySchema.h"

#include "history/pgConnection.h"

#include <algorithm>
#include <iterator>

namespace {

// What a login may do to the rows of a table: only those of its sites.
#define VISTREL_SITE_POLICIES(table)                                                                                   \
    "ALTER TABLE vistrel." table " ENABLE ROW LEVEL SECURITY;"                                                         \
    "CREATE POLICY " table "_read ON vistrel." table " FOR SELECT USING (site IN (SELECT vistrel.my_sites()));"        \
    "CREATE POLICY " table "_add ON vistrel." table                                                                    \
    " FOR INSERT TO vistrel_poller WITH CHECK (site IN (SELECT vistrel.my_sites()));"                                  \
    "CREATE POLICY " table "_change ON vistrel." table " FOR UPDATE TO vistrel_poller USING (site IN (SELECT "         \
    "vistrel.my_sites())) WITH CHECK (site IN (SELECT vistrel.my_sites()));"

// The steps that bring a database of version i to version i + 1, in order.
constexpr const char* migrationSteps[] = {
    // 0 -> 1: sites, their pollers and rooms; the rooms' change points, day totals and
    // events, partitioned by month; who may use which site.
    "CREATE SCHEMA vistrel;"
    "CREATE SCHEMA vistrel_part;"
    "GRANT USAGE ON SCHEMA vistrel TO vistrel_poller, vistrel_viewer;"
    "CREATE TABLE vistrel.schema_version (version integer NOT NULL);"
    "INSERT INTO vistrel.schema_version VALUES (0);"
    "GRANT SELECT ON vistrel.schema_version TO vistrel_poller, vistrel_viewer;"
    "CREATE TABLE vistrel.sites (id smallint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text NOT NULL UNIQUE "
    "CHECK (name ~ '^[A-Za-z0-9._-]{1,64}$'));"
    "CREATE TABLE vistrel.site_access (member name NOT NULL, site smallint NOT NULL REFERENCES vistrel.sites ON "
    "DELETE CASCADE, PRIMARY KEY (member, site));"
    // Owned by the owner, who alone reads site_access: a login learns its own sites only.
    "CREATE FUNCTION vistrel.my_sites() RETURNS SETOF smallint LANGUAGE sql STABLE SECURITY DEFINER SET search_path "
    "= pg_catalog, pg_temp AS 'SELECT site FROM vistrel.site_access WHERE member = session_user';"
    "REVOKE ALL ON FUNCTION vistrel.my_sites() FROM PUBLIC;"
    "GRANT EXECUTE ON FUNCTION vistrel.my_sites() TO vistrel_poller, vistrel_viewer;"
    // changes_done, events_done: the poller's local rows written here, up to these numbers
    // (moved in the transaction that writes them: a row is never written twice).
    "CREATE TABLE vistrel.pollers (id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, site smallint NOT NULL "
    "REFERENCES vistrel.sites, name text NOT NULL CHECK (name ~ '^[A-Za-z0-9._-]{1,64}$'), changes_done bigint NOT "
    "NULL DEFAULT 0, events_done bigint NOT NULL DEFAULT 0, UNIQUE (site, name), UNIQUE (site, id));"
    "CREATE TABLE vistrel.rooms (id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, site smallint NOT NULL "
    "REFERENCES vistrel.sites, host text NOT NULL CHECK (octet_length(host) BETWEEN 1 AND 255), UNIQUE (site, host), "
    "UNIQUE (site, id));"
    // A room's series over a range: the primary key; the fleet's series over a range:
    // changes_fleet. Of changes at one time, the one written last holds.
    "CREATE TABLE vistrel.changes (site smallint NOT NULL, poller integer NOT NULL, room integer NOT NULL, series "
    "smallint NOT NULL CHECK (series BETWEEN 0 AND 6), at timestamptz NOT NULL, value bigint NOT NULL, text text "
    "CHECK (octet_length(text) <= 4096), PRIMARY KEY (room, series, at, poller), FOREIGN KEY (site, room) "
    "REFERENCES vistrel.rooms (site, id), FOREIGN KEY (site, poller) REFERENCES vistrel.pollers (site, id)) "
    "PARTITION BY RANGE (at);"
    "CREATE INDEX changes_fleet ON vistrel.changes (site, series, at);"
    "CREATE TABLE vistrel.days (site smallint NOT NULL, poller integer NOT NULL, room integer NOT NULL, day date NOT "
    "NULL, on_ms bigint NOT NULL CHECK (on_ms BETWEEN 0 AND 86400000), out_ms bigint NOT NULL CHECK (out_ms BETWEEN "
    "0 AND 86400000), lamp_hours bigint, PRIMARY KEY (room, day, poller), FOREIGN KEY (site, room) REFERENCES "
    "vistrel.rooms (site, id), FOREIGN KEY (site, poller) REFERENCES vistrel.pollers (site, id)) PARTITION BY RANGE "
    "(day);"
    "CREATE INDEX days_fleet ON vistrel.days (site, day) INCLUDE (room, on_ms, out_ms, lamp_hours);"
    "CREATE TABLE vistrel.events (site smallint NOT NULL, poller integer NOT NULL, id bigint NOT NULL, opened "
    "timestamptz NOT NULL, cleared timestamptz, host text NOT NULL CHECK (octet_length(host) <= 255), room_name text "
    "NOT NULL CHECK (octet_length(room_name) <= 4096), kind text NOT NULL CHECK (octet_length(kind) <= 4096), detail "
    "text NOT NULL CHECK (octet_length(detail) <= 4096), PRIMARY KEY (poller, id, opened), FOREIGN KEY (site, poller) "
    "REFERENCES vistrel.pollers (site, id)) PARTITION BY RANGE (opened);"
    "CREATE INDEX events_room ON vistrel.events (site, host, opened);"
    "CREATE INDEX events_open ON vistrel.events (poller, id) WHERE cleared IS NULL;"
    "GRANT SELECT ON vistrel.sites, vistrel.pollers, vistrel.rooms, vistrel.changes, vistrel.days, vistrel.events TO "
    "vistrel_viewer, vistrel_poller;"
    "GRANT INSERT ON vistrel.pollers, vistrel.rooms TO vistrel_poller;"
    "GRANT UPDATE (changes_done, events_done) ON vistrel.pollers TO vistrel_poller;"
    "GRANT INSERT, UPDATE ON vistrel.changes, vistrel.days, vistrel.events TO vistrel_poller;"
    "ALTER TABLE vistrel.sites ENABLE ROW LEVEL SECURITY;"
    "CREATE POLICY sites_read ON vistrel.sites FOR SELECT USING (id IN (SELECT vistrel.my_sites()));" //
    VISTREL_SITE_POLICIES("pollers") VISTREL_SITE_POLICIES("rooms") VISTREL_SITE_POLICIES("changes")
        VISTREL_SITE_POLICIES("days") VISTREL_SITE_POLICIES("events")
    // The months a poller writes are made by the owner's function, in UTC, one caller at
    // a time; a poller creates no table itself.
    "CREATE FUNCTION vistrel.make_months(months date[]) RETURNS integer LANGUAGE plpgsql SECURITY DEFINER SET "
    "search_path = pg_catalog, pg_temp SET TimeZone = 'UTC' AS $$\n"
    "DECLARE m date; t text; n text; made integer := 0;\n"
    "BEGIN\n"
    "  IF cardinality(months) > 64 THEN RAISE EXCEPTION 'more than 64 months at once'; END IF;\n"
    "  PERFORM pg_advisory_xact_lock(hashtext('vistrel.make_months'));\n"
    "  FOREACH m IN ARRAY months LOOP\n"
    "    m := date_trunc('month', m)::date;\n"
    "    IF m < date '1970-01-01' OR m >= date '2100-01-01' THEN RAISE EXCEPTION 'the month % is out of range', m; "
    "END IF;\n"
    "    FOREACH t IN ARRAY ARRAY['changes', 'days', 'events'] LOOP\n"
    "      n := t || '_' || to_char(m, 'YYYY_MM');\n"
    "      IF to_regclass('vistrel_part.' || n) IS NULL THEN\n"
    "        IF t = 'days' THEN\n"
    "          EXECUTE format('CREATE TABLE vistrel_part.%I PARTITION OF vistrel.%I FOR VALUES FROM (%L) TO (%L)', "
    "n, t, m, (m + interval '1 month')::date);\n"
    "        ELSE\n"
    "          EXECUTE format('CREATE TABLE vistrel_part.%I PARTITION OF vistrel.%I FOR VALUES FROM (%L) TO (%L)', "
    "n, t, m::timestamptz, (m + interval '1 month')::timestamptz);\n"
    "        END IF;\n"
    "        made := made + 1;\n"
    "      END IF;\n"
    "    END LOOP;\n"
    "  END LOOP;\n"
    "  RETURN made;\n"
    "END $$;"
    "REVOKE ALL ON FUNCTION vistrel.make_months(date[]) FROM PUBLIC;"
    "GRANT EXECUTE ON FUNCTION vistrel.make_months(date[]) TO vistrel_poller;"
    // Retention: the owner's alone.
    "CREATE FUNCTION vistrel.drop_months_before(before date) RETURNS integer LANGUAGE plpgsql SET search_path = "
    "pg_catalog, pg_temp AS $$\n"
    "DECLARE r record; dropped integer := 0;\n"
    "BEGIN\n"
    "  FOR r IN SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid JOIN pg_namespace s ON "
    "s.oid = c.relnamespace WHERE s.nspname = 'vistrel_part' AND i.inhparent IN ('vistrel.changes'::regclass, "
    "'vistrel.days'::regclass, 'vistrel.events'::regclass) AND c.relname ~ '_[0-9]{4}_[0-9]{2}$' AND "
    "(to_date(right(c.relname, 7), 'YYYY_MM') + interval '1 month')::date <= date_trunc('month', before)::date LOOP\n"
    "    EXECUTE format('DROP TABLE vistrel_part.%I', r.relname);\n"
    "    dropped := dropped + 1;\n"
    "  END LOOP;\n"
    "  RETURN dropped;\n"
    "END $$;"
    "REVOKE ALL ON FUNCTION vistrel.drop_months_before(date) FROM PUBLIC;",
    // 1 -> 2: the device's own daily use (the lamp plan's rate in a lamp's first days);
    // alerts raised or cleared at one time each kept (their title is part of the key);
    // the events overlapping a range found by their clearing, not by every event opened
    // before its end.
    "ALTER TABLE vistrel.changes DROP CONSTRAINT changes_series_check;"
    "ALTER TABLE vistrel.changes ADD CONSTRAINT changes_series_check CHECK (series BETWEEN 0 AND 7);"
    "ALTER TABLE vistrel.changes ADD COLUMN title_key text GENERATED ALWAYS AS (CASE WHEN series = 6 THEN "
    "md5(COALESCE(text, '')) ELSE '' END) STORED;"
    "ALTER TABLE vistrel.changes DROP CONSTRAINT changes_pkey;"
    "ALTER TABLE vistrel.changes ADD PRIMARY KEY (room, series, at, poller, title_key);"
    "CREATE INDEX events_cleared ON vistrel.events (site, cleared);",
    // 2 -> 3: the team's acknowledgements, one per open event (its poller's number for
    // it). The author and the time are the server's: a login names nobody but itself. An
    // operator's login adds, changes and takes back those of its sites, a viewer's only
    // reads them; each change tells every console at its commit ("SITE acks" on the
    // channel vistrel_team), and an acknowledgement goes with its event's clearing.
    "CREATE TABLE vistrel.acks (site smallint NOT NULL, poller integer NOT NULL, event bigint NOT NULL, author name "
    "NOT NULL DEFAULT session_user, at timestamptz NOT NULL DEFAULT now(), until timestamptz, comment text NOT NULL "
    "DEFAULT '' CHECK (char_length(comment) <= 2000), PRIMARY KEY (poller, event), CHECK (until IS NULL OR until > "
    "at), FOREIGN KEY (site, poller) REFERENCES vistrel.pollers (site, id));"
    "CREATE INDEX acks_site ON vistrel.acks (site, at);"
    "CREATE FUNCTION vistrel.ack_author() RETURNS trigger LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS "
    "$$\n"
    "BEGIN\n"
    "  NEW.author := session_user;\n"
    "  NEW.at := now();\n"
    "  RETURN NEW;\n"
    "END $$;"
    "CREATE TRIGGER acks_author BEFORE INSERT OR UPDATE ON vistrel.acks FOR EACH ROW EXECUTE FUNCTION "
    "vistrel.ack_author();"
    "CREATE FUNCTION vistrel.team_news() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = "
    "pg_catalog, pg_temp AS $$\n"
    "BEGIN\n"
    "  PERFORM pg_notify('vistrel_team', s.name || ' ' || TG_ARGV[0]) FROM vistrel.sites s WHERE s.id IN (SELECT "
    "site FROM changed);\n"
    "  RETURN NULL;\n"
    "END $$;"
    "REVOKE ALL ON FUNCTION vistrel.team_news() FROM PUBLIC;"
    "CREATE TRIGGER acks_added AFTER INSERT ON vistrel.acks REFERENCING NEW TABLE AS changed FOR EACH STATEMENT "
    "EXECUTE FUNCTION vistrel.team_news('acks');"
    "CREATE TRIGGER acks_changed AFTER UPDATE ON vistrel.acks REFERENCING NEW TABLE AS changed FOR EACH STATEMENT "
    "EXECUTE FUNCTION vistrel.team_news('acks');"
    "CREATE TRIGGER acks_removed AFTER DELETE ON vistrel.acks REFERENCING OLD TABLE AS changed FOR EACH STATEMENT "
    "EXECUTE FUNCTION vistrel.team_news('acks');"
    "CREATE FUNCTION vistrel.drop_cleared_acks() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = "
    "pg_catalog, pg_temp AS $$\n"
    "BEGIN\n"
    "  DELETE FROM vistrel.acks WHERE poller = NEW.poller AND event = NEW.id;\n"
    "  RETURN NULL;\n"
    "END $$;"
    "REVOKE ALL ON FUNCTION vistrel.drop_cleared_acks() FROM PUBLIC;"
    "CREATE TRIGGER events_cleared_acks AFTER INSERT OR UPDATE OF cleared ON vistrel.events FOR EACH ROW WHEN "
    "(NEW.cleared IS NOT NULL) EXECUTE FUNCTION vistrel.drop_cleared_acks();"
    "GRANT SELECT ON vistrel.acks TO vistrel_viewer, vistrel_poller;"
    "GRANT INSERT, DELETE, UPDATE (until, comment) ON vistrel.acks TO vistrel_operator;"
    "ALTER TABLE vistrel.acks ENABLE ROW LEVEL SECURITY;"
    "CREATE POLICY acks_read ON vistrel.acks FOR SELECT USING (site IN (SELECT vistrel.my_sites()));"
    "CREATE POLICY acks_add ON vistrel.acks FOR INSERT TO vistrel_operator WITH CHECK (site IN (SELECT "
    "vistrel.my_sites()));"
    "CREATE POLICY acks_change ON vistrel.acks FOR UPDATE TO vistrel_operator USING (site IN (SELECT "
    "vistrel.my_sites())) WITH CHECK (site IN (SELECT vistrel.my_sites()));"
    "CREATE POLICY acks_remove ON vistrel.acks FOR DELETE TO vistrel_operator USING (site IN (SELECT "
    "vistrel.my_sites()));"
    // The sites' maintenance windows (events/maintenanceWindow.h), under the same rules: who
    // changed one last and when are the server's; an operator's login adds, changes and
    // removes its sites' windows, a viewer's and a poller's read them; each change tells
    // the consoles ("SITE maintenance"). Hosts one a line.
    "CREATE TABLE vistrel.maintenance (site smallint NOT NULL REFERENCES vistrel.sites, id bigint GENERATED ALWAYS "
    "AS IDENTITY PRIMARY KEY, name text NOT NULL CHECK (char_length(name) BETWEEN 1 AND 200), rooms text NOT NULL "
    "CHECK (rooms IN ('words', 'hosts')), words text NOT NULL DEFAULT '' CHECK (char_length(words) <= 4000), hosts "
    "text NOT NULL DEFAULT '' CHECK (octet_length(hosts) <= 8388608), repeat text NOT NULL CHECK (repeat IN ('once', "
    "'weekly')), from_at timestamptz, to_at timestamptz, days smallint NOT NULL DEFAULT 0 CHECK (days BETWEEN 0 AND "
    "127), start_minute smallint NOT NULL DEFAULT 0 CHECK (start_minute BETWEEN 0 AND 1439), end_minute smallint NOT "
    "NULL DEFAULT 0 CHECK (end_minute BETWEEN 0 AND 1439), time_zone text NOT NULL DEFAULT '' CHECK "
    "(octet_length(time_zone) <= 64), comment text NOT NULL DEFAULT '' CHECK (char_length(comment) <= 4000), author "
    "name NOT NULL DEFAULT session_user, changed timestamptz NOT NULL DEFAULT now(), CHECK (repeat <> 'once' OR "
    "(from_at IS NOT NULL AND to_at > from_at)));"
    "CREATE INDEX maintenance_site ON vistrel.maintenance (site);"
    "CREATE FUNCTION vistrel.maintenance_author() RETURNS trigger LANGUAGE plpgsql SET search_path = pg_catalog, "
    "pg_temp AS $$\n"
    "BEGIN\n"
    "  NEW.author := session_user;\n"
    "  NEW.changed := now();\n"
    "  RETURN NEW;\n"
    "END $$;"
    "CREATE TRIGGER maintenance_author BEFORE INSERT OR UPDATE ON vistrel.maintenance FOR EACH ROW EXECUTE FUNCTION "
    "vistrel.maintenance_author();"
    "CREATE TRIGGER maintenance_added AFTER INSERT ON vistrel.maintenance REFERENCING NEW TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('maintenance');"
    "CREATE TRIGGER maintenance_changed AFTER UPDATE ON vistrel.maintenance REFERENCING NEW TABLE AS changed FOR "
    "EACH STATEMENT EXECUTE FUNCTION vistrel.team_news('maintenance');"
    "CREATE TRIGGER maintenance_removed AFTER DELETE ON vistrel.maintenance REFERENCING OLD TABLE AS changed FOR "
    "EACH STATEMENT EXECUTE FUNCTION vistrel.team_news('maintenance');"
    "GRANT SELECT ON vistrel.maintenance TO vistrel_viewer, vistrel_poller;"
    "GRANT INSERT, UPDATE, DELETE ON vistrel.maintenance TO vistrel_operator;"
    "ALTER TABLE vistrel.maintenance ENABLE ROW LEVEL SECURITY;"
    "CREATE POLICY maintenance_read ON vistrel.maintenance FOR SELECT USING (site IN (SELECT vistrel.my_sites()));"
    "CREATE POLICY maintenance_add ON vistrel.maintenance FOR INSERT TO vistrel_operator WITH CHECK (site IN "
    "(SELECT vistrel.my_sites()));"
    "CREATE POLICY maintenance_change ON vistrel.maintenance FOR UPDATE TO vistrel_operator USING (site IN (SELECT "
    "vistrel.my_sites())) WITH CHECK (site IN (SELECT vistrel.my_sites()));"
    "CREATE POLICY maintenance_remove ON vistrel.maintenance FOR DELETE TO vistrel_operator USING (site IN (SELECT "
    "vistrel.my_sites()));",
    // 3 -> 4: the team's audit trail: who did what to which rooms, when, and how it ended.
    // The author of a console's line is its login (a line in another's name is refused);
    // that of a poller's line, the broker user whose command topic carried the command (the
    // broker authenticated it), numbered by the poller's local trail and written with the
    // mark audit_done, as its history is. writer is the login that wrote the line, whatever
    // it said; a console's line bears the time the database took it. Nobody changes a line;
    // the owner alone removes those past their kept time (prune_audit).
    "ALTER TABLE vistrel.pollers ADD COLUMN audit_done bigint NOT NULL DEFAULT 0;"
    "GRANT UPDATE (audit_done) ON vistrel.pollers TO vistrel_poller;"
    "CREATE TABLE vistrel.audit (site smallint NOT NULL REFERENCES vistrel.sites, id bigint GENERATED ALWAYS AS "
    "IDENTITY PRIMARY KEY, at timestamptz NOT NULL DEFAULT now(), author text NOT NULL CHECK (octet_length(author) "
    "BETWEEN 1 AND 256), writer name NOT NULL DEFAULT session_user, poller integer, line bigint, action text NOT "
    "NULL CHECK (octet_length(action) BETWEEN 1 AND 1000), rooms text NOT NULL CHECK (octet_length(rooms) <= "
    "100000), outcome text NOT NULL CHECK (octet_length(outcome) <= 10000), CHECK ((poller IS NULL) = (line IS "
    "NULL)), FOREIGN KEY (site, poller) REFERENCES vistrel.pollers (site, id), UNIQUE (poller, line, at));"
    "CREATE INDEX audit_at ON vistrel.audit (site, at);"
    "CREATE FUNCTION vistrel.audit_writer() RETURNS trigger LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp "
    "AS $$\n"
    "BEGIN\n"
    "  NEW.writer := session_user;\n"
    "  IF NEW.poller IS NULL THEN NEW.at := now(); END IF;\n"
    "  RETURN NEW;\n"
    "END $$;"
    "CREATE TRIGGER audit_writer BEFORE INSERT ON vistrel.audit FOR EACH ROW EXECUTE FUNCTION "
    "vistrel.audit_writer();"
    // One notice per site and statement, committed with the lines.
    "CREATE FUNCTION vistrel.audit_told() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = "
    "pg_catalog, pg_temp AS $$\n"
    "BEGIN\n"
    "  PERFORM pg_notify('vistrel_team', s.name || ' audit') FROM vistrel.sites s WHERE s.id IN (SELECT DISTINCT "
    "site FROM added);\n"
    "  RETURN NULL;\n"
    "END $$;"
    "REVOKE ALL ON FUNCTION vistrel.audit_told() FROM PUBLIC;"
    "CREATE TRIGGER audit_told AFTER INSERT ON vistrel.audit REFERENCING NEW TABLE AS added FOR EACH STATEMENT "
    "EXECUTE FUNCTION vistrel.audit_told();"
    "GRANT SELECT ON vistrel.audit TO vistrel_viewer, vistrel_poller;"
    "GRANT INSERT (site, at, author, poller, line, action, rooms, outcome) ON vistrel.audit TO vistrel_viewer, "
    "vistrel_poller;"
    "ALTER TABLE vistrel.audit ENABLE ROW LEVEL SECURITY;"
    "CREATE POLICY audit_read ON vistrel.audit FOR SELECT USING (site IN (SELECT vistrel.my_sites()));"
    "CREATE POLICY audit_console ON vistrel.audit FOR INSERT TO vistrel_viewer WITH CHECK (site IN (SELECT "
    "vistrel.my_sites()) AND poller IS NULL AND author = session_user::text);"
    "CREATE POLICY audit_poller ON vistrel.audit FOR INSERT TO vistrel_poller WITH CHECK (site IN (SELECT "
    "vistrel.my_sites()) AND poller IS NOT NULL);"
    "CREATE FUNCTION vistrel.prune_audit(before timestamptz, most integer) RETURNS integer LANGUAGE sql SET "
    "search_path = pg_catalog, pg_temp AS 'WITH gone AS (DELETE FROM vistrel.audit WHERE id IN (SELECT id FROM "
    "vistrel.audit WHERE at < before ORDER BY at LIMIT most) RETURNING 1) SELECT count(*)::integer FROM gone';"
    "REVOKE ALL ON FUNCTION vistrel.prune_audit(timestamptz, integer) FROM PUBLIC;",
    // 4 -> 5: a login's role is by site, as the broker's is: an operator of one site who is a
    // viewer of another changes nothing of the other's acknowledgements and maintenance
    // windows. The role a login's site access had is its group's (an operator's group holds
    // the viewer's too).
    "ALTER TABLE vistrel.site_access ADD COLUMN role text NOT NULL DEFAULT 'viewer' CHECK (role IN ('poller', "
    "'operator', 'viewer'));"
    "UPDATE vistrel.site_access a SET role = CASE WHEN NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
    "a.member) THEN 'viewer' WHEN pg_has_role(a.member, 'vistrel_poller', 'MEMBER') THEN 'poller' WHEN "
    "pg_has_role(a.member, 'vistrel_operator', 'MEMBER') THEN 'operator' ELSE 'viewer' END;"
    "CREATE FUNCTION vistrel.my_sites_as(wanted text) RETURNS SETOF smallint LANGUAGE sql STABLE SECURITY DEFINER "
    "SET search_path = pg_catalog, pg_temp AS 'SELECT site FROM vistrel.site_access WHERE member = session_user AND "
    "role = wanted';"
    "REVOKE ALL ON FUNCTION vistrel.my_sites_as(text) FROM PUBLIC;"
    "GRANT EXECUTE ON FUNCTION vistrel.my_sites_as(text) TO vistrel_poller, vistrel_viewer;"
    "ALTER POLICY acks_add ON vistrel.acks WITH CHECK (site IN (SELECT vistrel.my_sites_as('operator')));"
    "ALTER POLICY acks_change ON vistrel.acks USING (site IN (SELECT vistrel.my_sites_as('operator'))) WITH CHECK "
    "(site IN (SELECT vistrel.my_sites_as('operator')));"
    "ALTER POLICY acks_remove ON vistrel.acks USING (site IN (SELECT vistrel.my_sites_as('operator')));"
    "ALTER POLICY maintenance_add ON vistrel.maintenance WITH CHECK (site IN (SELECT "
    "vistrel.my_sites_as('operator')));"
    "ALTER POLICY maintenance_change ON vistrel.maintenance USING (site IN (SELECT vistrel.my_sites_as('operator'))) "
    "WITH CHECK (site IN (SELECT vistrel.my_sites_as('operator')));"
    "ALTER POLICY maintenance_remove ON vistrel.maintenance USING (site IN (SELECT "
    "vistrel.my_sites_as('operator')));",
    // 5 -> 6: a poller login writes only the rows and marks of the pollers it made (login):
    // another poller login of the same site neither forges nor clears their history, events
    // and audit lines nor moves their marks. A poller row made before is its site's only
    // poller login's; where a site had several, the administrator names its login (UPDATE
    // vistrel.pollers SET login = ...) and until then none writes it.
    "ALTER TABLE vistrel.pollers ADD COLUMN login name;"
    "UPDATE vistrel.pollers p SET login = (SELECT min(a.member) FROM vistrel.site_access a WHERE a.site = p.site AND "
    "a.role = 'poller' HAVING count(*) = 1);"
    "ALTER TABLE vistrel.pollers ALTER COLUMN login SET DEFAULT session_user;"
    "CREATE FUNCTION vistrel.my_pollers() RETURNS SETOF integer LANGUAGE sql STABLE SECURITY DEFINER SET search_path "
    "= pg_catalog, pg_temp AS 'SELECT id FROM vistrel.pollers WHERE login = session_user';"
    "REVOKE ALL ON FUNCTION vistrel.my_pollers() FROM PUBLIC;"
    "GRANT EXECUTE ON FUNCTION vistrel.my_pollers() TO vistrel_poller;"
    "ALTER POLICY pollers_add ON vistrel.pollers WITH CHECK (site IN (SELECT vistrel.my_sites_as('poller')) AND login "
    "= session_user);"
    "ALTER POLICY pollers_change ON vistrel.pollers USING (site IN (SELECT vistrel.my_sites_as('poller')) AND login = "
    "session_user) WITH CHECK (site IN (SELECT vistrel.my_sites_as('poller')) AND login = session_user);"
    "ALTER POLICY rooms_add ON vistrel.rooms WITH CHECK (site IN (SELECT vistrel.my_sites_as('poller')));"
    "ALTER POLICY changes_add ON vistrel.changes WITH CHECK (site IN (SELECT vistrel.my_sites_as('poller')) AND poller "
    "IN (SELECT vistrel.my_pollers()));"
    "ALTER POLICY changes_change ON vistrel.changes USING (site IN (SELECT vistrel.my_sites_as('poller')) AND poller "
    "IN (SELECT vistrel.my_pollers())) WITH CHECK (site IN (SELECT vistrel.my_sites_as('poller')) AND poller IN "
    "(SELECT vistrel.my_pollers()));"
    "ALTER POLICY days_add ON vistrel.days WITH CHECK (site IN (SELECT vistrel.my_sites_as('poller')) AND poller IN "
    "(SELECT vistrel.my_pollers()));"
    "ALTER POLICY days_change ON vistrel.days USING (site IN (SELECT vistrel.my_sites_as('poller')) AND poller IN "
    "(SELECT vistrel.my_pollers())) WITH CHECK (site IN (SELECT vistrel.my_sites_as('poller')) AND poller IN (SELECT "
    "vistrel.my_pollers()));"
    "ALTER POLICY events_add ON vistrel.events WITH CHECK (site IN (SELECT vistrel.my_sites_as('poller')) AND poller "
    "IN (SELECT vistrel.my_pollers()));"
    "ALTER POLICY events_change ON vistrel.events USING (site IN (SELECT vistrel.my_sites_as('poller')) AND poller IN "
    "(SELECT vistrel.my_pollers())) WITH CHECK (site IN (SELECT vistrel.my_sites_as('poller')) AND poller IN (SELECT "
    "vistrel.my_pollers()));"
    "ALTER POLICY audit_poller ON vistrel.audit WITH CHECK (site IN (SELECT vistrel.my_sites_as('poller')) AND poller "
    "IN (SELECT vistrel.my_pollers()));",
    // 6 -> 7: a poller makes only the months near now (those a poller keeps, KeepDays up to
    // ten years back, and the next): every month a login could name, 1970-2099, would leave
    // thousands of partitions that every reader's statement plans over.
    "CREATE OR REPLACE FUNCTION vistrel.make_months(months date[]) RETURNS integer LANGUAGE plpgsql SECURITY DEFINER "
    "SET search_path = pg_catalog, pg_temp SET TimeZone = 'UTC' AS $$\n"
    "DECLARE m date; t text; n text; made integer := 0; lowest date; highest date;\n"
    "BEGIN\n"
    "  IF cardinality(months) > 64 THEN RAISE EXCEPTION 'more than 64 months at once'; END IF;\n"
    "  lowest := (date_trunc('month', now()) - interval '121 months')::date;\n"
    "  highest := (date_trunc('month', now()) + interval '2 months')::date;\n"
    "  PERFORM pg_advisory_xact_lock(hashtext('vistrel.make_months'));\n"
    "  FOREACH m IN ARRAY months LOOP\n"
    "    m := date_trunc('month', m)::date;\n"
    "    IF m < lowest OR m > highest THEN RAISE EXCEPTION 'the month % is not near now (% to %)', m, lowest, "
    "highest; END IF;\n"
    "    FOREACH t IN ARRAY ARRAY['changes', 'days', 'events'] LOOP\n"
    "      n := t || '_' || to_char(m, 'YYYY_MM');\n"
    "      IF to_regclass('vistrel_part.' || n) IS NULL THEN\n"
    "        IF t = 'days' THEN\n"
    "          EXECUTE format('CREATE TABLE vistrel_part.%I PARTITION OF vistrel.%I FOR VALUES FROM (%L) TO (%L)', "
    "n, t, m, (m + interval '1 month')::date);\n"
    "        ELSE\n"
    "          EXECUTE format('CREATE TABLE vistrel_part.%I PARTITION OF vistrel.%I FOR VALUES FROM (%L) TO (%L)', "
    "n, t, m::timestamptz, (m + interval '1 month')::timestamptz);\n"
    "        END IF;\n"
    "        made := made + 1;\n"
    "      END IF;\n"
    "    END LOOP;\n"
    "  END LOOP;\n"
    "  RETURN made;\n"
    "END $$;",
    // 7 -> 8: the site's shared room list and which poller serves each room. Operators of a
    // site change its list (room_list; author and time the server's), everyone of the site
    // reads it, each change tells "SITE rooms". Who serves a room (assignment) is written
    // only by poller_beat, the owner's: a poller's login beats for its own poller alone
    // (named by the login), under the site's lock, and every beat is a round of the
    // assignment's rule (history/assignmentRule.h, here as assign_round) over the pollers
    // whose last beat is younger than the site's failover delay; a change tells "SITE
    // assignment". Hosts compare byte by byte (COLLATE "C"), as the rule orders them.
    "CREATE TABLE vistrel.site_settings (site smallint PRIMARY KEY REFERENCES vistrel.sites ON DELETE CASCADE, "
    "failover_delay integer NOT NULL DEFAULT 30 CHECK (failover_delay BETWEEN 10 AND 3600), return_moves integer NOT "
    "NULL DEFAULT 20 CHECK (return_moves BETWEEN 1 AND 10000), round_gap integer NOT NULL DEFAULT 5 CHECK (round_gap "
    "BETWEEN 1 AND 3600), last_round timestamptz);\n"
    "CREATE TABLE vistrel.room_list (site smallint NOT NULL REFERENCES vistrel.sites, host text COLLATE \"C\" NOT NULL "
    "CHECK (octet_length(host) BETWEEN 1 AND 255), name text NOT NULL DEFAULT '' CHECK (char_length(name) <= 300), "
    "place integer NOT NULL DEFAULT 0, grp text NOT NULL DEFAULT '' CHECK (char_length(grp) <= 300), fields text NOT "
    "NULL DEFAULT '' CHECK (octet_length(fields) <= 65536), author name NOT NULL DEFAULT session_user, changed "
    "timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (site, host));\n"
    "CREATE TRIGGER room_list_author BEFORE INSERT OR UPDATE ON vistrel.room_list FOR EACH ROW EXECUTE FUNCTION "
    "vistrel.maintenance_author();\n"
    "CREATE TRIGGER room_list_added AFTER INSERT ON vistrel.room_list REFERENCING NEW TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('rooms');\n"
    "CREATE TRIGGER room_list_changed AFTER UPDATE ON vistrel.room_list REFERENCING NEW TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('rooms');\n"
    "CREATE TRIGGER room_list_removed AFTER DELETE ON vistrel.room_list REFERENCING OLD TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('rooms');\n"
    "CREATE TABLE vistrel.poller_leases (poller integer PRIMARY KEY, site smallint NOT NULL, public_key bytea CHECK "
    "(octet_length(public_key) = 32), beat timestamptz NOT NULL, broker_up boolean NOT NULL, FOREIGN KEY (site, "
    "poller) REFERENCES vistrel.pollers (site, id));\n"
    "CREATE TABLE vistrel.assignment (site smallint NOT NULL, host text COLLATE \"C\" NOT NULL, poller integer NOT "
    "NULL, since timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (site, host), FOREIGN KEY (site, host) REFERENCES "
    "vistrel.room_list (site, host) ON DELETE CASCADE ON UPDATE CASCADE, FOREIGN KEY (site, poller) REFERENCES "
    "vistrel.pollers (site, id));\n"
    "CREATE INDEX assignment_poller ON vistrel.assignment (site, poller, host);\n"
    "CREATE TRIGGER assignment_added AFTER INSERT ON vistrel.assignment REFERENCING NEW TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('assignment');\n"
    "CREATE TRIGGER assignment_changed AFTER UPDATE ON vistrel.assignment REFERENCING NEW TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('assignment');\n"
    "CREATE TRIGGER assignment_removed AFTER DELETE ON vistrel.assignment REFERENCING OLD TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('assignment');\n"
    "CREATE FUNCTION vistrel.assign_round(p_site smallint, p_live integer[], p_moves integer) RETURNS integer[] "
    "LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$\n"
    "DECLARE ids integer[]; loads integer[]; k integer; i integer; best integer; most integer; least integer; r "
    "record; h text; taken integer := 0; moved integer := 0;\n"
    "BEGIN\n"
    "  SELECT coalesce(array_agg(DISTINCT x ORDER BY x), '{}') INTO ids FROM unnest(p_live) x WHERE x IS NOT NULL;\n"
    "  k := cardinality(ids);\n"
    "  IF k = 0 THEN RETURN ARRAY[0, 0]; END IF;\n"
    "  SELECT array_agg((SELECT count(*) FROM vistrel.assignment a WHERE a.site = p_site AND a.poller = x)::integer "
    "ORDER BY x) INTO loads FROM unnest(ids) x;\n"
    "  FOR r IN SELECT l.host FROM vistrel.room_list l LEFT JOIN vistrel.assignment a ON a.site = l.site AND a.host = "
    "l.host WHERE l.site = p_site AND (a.poller IS NULL OR NOT a.poller = ANY (ids)) ORDER BY l.host LOOP\n"
    "    best := 1;\n"
    "    FOR i IN 2..k LOOP\n"
    "      IF loads[i] < loads[best] THEN best := i; END IF;\n"
    "    END LOOP;\n"
    "    loads[best] := loads[best] + 1;\n"
    "    INSERT INTO vistrel.assignment AS a (site, host, poller) VALUES (p_site, r.host, ids[best]) ON CONFLICT "
    "(site, host) DO UPDATE SET poller = EXCLUDED.poller, since = now();\n"
    "    taken := taken + 1;\n"
    "  END LOOP;\n"
    "  WHILE moved < p_moves LOOP\n"
    "    most := 1;\n"
    "    least := 1;\n"
    "    FOR i IN 2..k LOOP\n"
    "      IF loads[i] > loads[most] THEN most := i; END IF;\n"
    "      IF loads[i] < loads[least] THEN least := i; END IF;\n"
    "    END LOOP;\n"
    "    EXIT WHEN loads[most] - loads[least] < 2;\n"
    "    SELECT a.host INTO h FROM vistrel.assignment a WHERE a.site = p_site AND a.poller = ids[most] ORDER BY a.host "
    "DESC LIMIT 1;\n"
    "    UPDATE vistrel.assignment a SET poller = ids[least], since = now() WHERE a.site = p_site AND a.host = h;\n"
    "    loads[most] := loads[most] - 1;\n"
    "    loads[least] := loads[least] + 1;\n"
    "    moved := moved + 1;\n"
    "  END LOOP;\n"
    "  RETURN ARRAY[taken, moved];\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.assign_round(smallint, integer[], integer) FROM PUBLIC;\n"
    "CREATE FUNCTION vistrel.poller_beat(p_site text, p_key bytea, p_broker_up boolean, OUT delay_s integer, OUT rooms "
    "text[]) LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$\n"
    "DECLARE s smallint; me integer; t timestamptz; gap integer; moves integer; last timestamptz; live integer[]; done "
    "integer[];\n"
    "BEGIN\n"
    "  IF NOT pg_has_role(session_user, 'vistrel_poller', 'MEMBER') THEN RAISE EXCEPTION 'only a poller''s login "
    "beats'; END IF;\n"
    "  SELECT si.id INTO s FROM vistrel.sites si WHERE si.name = p_site AND si.id IN (SELECT sa.site FROM "
    "vistrel.site_access sa WHERE sa.member = session_user AND sa.role = 'poller');\n"
    "  IF s IS NULL THEN RAISE EXCEPTION 'the site % is not this login''s', p_site; END IF;\n"
    "  INSERT INTO vistrel.pollers (site, name) VALUES (s, session_user) ON CONFLICT DO NOTHING;\n"
    "  SELECT p.id INTO me FROM vistrel.pollers p WHERE p.site = s AND p.name = session_user;\n"
    "  PERFORM pg_advisory_xact_lock(hashtext('vistrel.assign'), s);\n"
    "  INSERT INTO vistrel.site_settings (site) VALUES (s) ON CONFLICT DO NOTHING;\n"
    "  SELECT st.failover_delay, st.round_gap, st.return_moves, st.last_round INTO delay_s, gap, moves, last FROM "
    "vistrel.site_settings st WHERE st.site = s;\n"
    "  t := clock_timestamp();\n"
    "  INSERT INTO vistrel.poller_leases (poller, site, public_key, beat, broker_up) VALUES (me, s, p_key, t, "
    "p_broker_up) ON CONFLICT (poller) DO UPDATE SET public_key = EXCLUDED.public_key, beat = EXCLUDED.beat, broker_up "
    "= EXCLUDED.broker_up;\n"
    "  SELECT coalesce(array_agg(l.poller), '{}') INTO live FROM vistrel.poller_leases l WHERE l.site = s AND l.beat > "
    "t - delay_s * interval '1 second' AND (l.broker_up OR NOT EXISTS (SELECT 1 FROM vistrel.poller_leases o WHERE "
    "o.site = s AND o.beat > t - delay_s * interval '1 second' AND o.broker_up));\n"
    "  done := vistrel.assign_round(s, live, CASE WHEN last IS NULL OR t >= last + gap * interval '1 second' THEN "
    "moves ELSE 0 END);\n"
    "  IF done[2] > 0 THEN UPDATE vistrel.site_settings SET last_round = t WHERE site = s; END IF;\n"
    "  SELECT coalesce(array_agg(a.host::text ORDER BY a.host), '{}') INTO rooms FROM vistrel.assignment a WHERE "
    "a.site = s AND a.poller = me;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.poller_beat(text, bytea, boolean) FROM PUBLIC;\n"
    "GRANT EXECUTE ON FUNCTION vistrel.poller_beat(text, bytea, boolean) TO vistrel_poller;\n"
    "GRANT SELECT ON vistrel.site_settings, vistrel.room_list, vistrel.poller_leases, vistrel.assignment TO "
    "vistrel_viewer, vistrel_poller;\n"
    "GRANT INSERT (site, host, name, place, grp, fields), UPDATE (host, name, place, grp, fields), DELETE ON "
    "vistrel.room_list TO vistrel_operator;\n"
    "ALTER TABLE vistrel.site_settings ENABLE ROW LEVEL SECURITY;\n"
    "CREATE POLICY site_settings_read ON vistrel.site_settings FOR SELECT USING (site IN (SELECT "
    "vistrel.my_sites()));\n"
    "ALTER TABLE vistrel.poller_leases ENABLE ROW LEVEL SECURITY;\n"
    "CREATE POLICY poller_leases_read ON vistrel.poller_leases FOR SELECT USING (site IN (SELECT "
    "vistrel.my_sites()));\n"
    "ALTER TABLE vistrel.assignment ENABLE ROW LEVEL SECURITY;\n"
    "CREATE POLICY assignment_read ON vistrel.assignment FOR SELECT USING (site IN (SELECT vistrel.my_sites()));\n"
    "ALTER TABLE vistrel.room_list ENABLE ROW LEVEL SECURITY;\n"
    "CREATE POLICY room_list_read ON vistrel.room_list FOR SELECT USING (site IN (SELECT vistrel.my_sites()));\n"
    "CREATE POLICY room_list_add ON vistrel.room_list FOR INSERT TO vistrel_operator WITH CHECK (site IN (SELECT "
    "vistrel.my_sites_as('operator')));\n"
    "CREATE POLICY room_list_change ON vistrel.room_list FOR UPDATE TO vistrel_operator USING (site IN (SELECT "
    "vistrel.my_sites_as('operator'))) WITH CHECK (site IN (SELECT vistrel.my_sites_as('operator')));\n"
    "CREATE POLICY room_list_remove ON vistrel.room_list FOR DELETE TO vistrel_operator USING (site IN (SELECT "
    "vistrel.my_sites_as('operator')));\n",
    // 8 -> 9: a room's user ID and password, sealed to each poller's key of the site (a copy
    // per poller, sealed_to the key it was sealed to), never in clear. Operators of the site
    // write a room's copies and see which exist, never a copy's bytes; a poller reads only
    // its own. A poller that holds a room's copy seals one for a poller of the site that
    // lacks it, or whose key changed, through the owner's reseal (secrets_missing lists
    // them): no poller sees another's copy or writes one for a room it cannot open. The
    // sealer and the time are the server's; a change tells "SITE secrets".
    "CREATE TABLE vistrel.room_secrets (site smallint NOT NULL, host text COLLATE \"C\" NOT NULL, poller integer NOT "
    "NULL, sealed_to bytea NOT NULL CHECK (octet_length(sealed_to) = 32), sealed bytea NOT NULL CHECK "
    "(octet_length(sealed) BETWEEN 61 AND 4157), sealed_by name NOT NULL DEFAULT session_user, changed timestamptz "
    "NOT NULL DEFAULT now(), PRIMARY KEY (site, host, poller), FOREIGN KEY (site, host) REFERENCES vistrel.room_list "
    "(site, host) ON DELETE CASCADE ON UPDATE CASCADE, FOREIGN KEY (site, poller) REFERENCES vistrel.pollers (site, "
    "id));\n"
    "CREATE FUNCTION vistrel.secret_sealer() RETURNS trigger LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp "
    "AS $$\n"
    "BEGIN\n"
    "  NEW.sealed_by := session_user;\n"
    "  NEW.changed := now();\n"
    "  RETURN NEW;\n"
    "END $$;\n"
    "CREATE TRIGGER room_secrets_sealer BEFORE INSERT OR UPDATE ON vistrel.room_secrets FOR EACH ROW EXECUTE "
    "FUNCTION vistrel.secret_sealer();\n"
    "CREATE TRIGGER room_secrets_added AFTER INSERT ON vistrel.room_secrets REFERENCING NEW TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('secrets');\n"
    "CREATE TRIGGER room_secrets_changed AFTER UPDATE ON vistrel.room_secrets REFERENCING NEW TABLE AS changed FOR "
    "EACH STATEMENT EXECUTE FUNCTION vistrel.team_news('secrets');\n"
    // The site and poller of the login that reseals (the owner's, for the two below).
    "CREATE FUNCTION vistrel.resealer(p_site text, OUT s smallint, OUT me integer) LANGUAGE plpgsql STABLE SECURITY "
    "DEFINER SET search_path = pg_catalog, pg_temp AS $$\n"
    "BEGIN\n"
    "  IF NOT pg_has_role(session_user, 'vistrel_poller', 'MEMBER') THEN RAISE EXCEPTION 'only a poller''s login "
    "reseals'; END IF;\n"
    "  SELECT si.id INTO s FROM vistrel.sites si WHERE si.name = p_site AND si.id IN (SELECT sa.site FROM "
    "vistrel.site_access sa WHERE sa.member = session_user AND sa.role = 'poller');\n"
    "  IF s IS NULL THEN RAISE EXCEPTION 'the site % is not this login''s', p_site; END IF;\n"
    "  SELECT p.id INTO me FROM vistrel.pollers p WHERE p.site = s AND p.login = session_user ORDER BY p.id LIMIT 1;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.resealer(text) FROM PUBLIC;\n"
    "CREATE FUNCTION vistrel.secrets_missing(p_site text) RETURNS TABLE (host text, poller integer, poller_name text, "
    "public_key bytea) LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$\n"
    "DECLARE s smallint; me integer;\n"
    "BEGIN\n"
    "  SELECT w.s, w.me INTO s, me FROM vistrel.resealer(p_site) w;\n"
    "  RETURN QUERY SELECT mine.host::text, l.poller, p.name, l.public_key FROM vistrel.room_secrets mine JOIN "
    "vistrel.poller_leases l ON l.site = s AND l.poller <> me AND l.public_key IS NOT NULL JOIN vistrel.pollers p ON "
    "p.id = l.poller LEFT JOIN vistrel.room_secrets theirs ON theirs.site = s AND theirs.host = mine.host AND "
    "theirs.poller = l.poller WHERE mine.site = s AND mine.poller = me AND (theirs.poller IS NULL OR theirs.sealed_to "
    "<> l.public_key) ORDER BY mine.host, l.poller LIMIT 1000;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.secrets_missing(text) FROM PUBLIC;\n"
    "GRANT EXECUTE ON FUNCTION vistrel.secrets_missing(text) TO vistrel_poller;\n"
    "CREATE FUNCTION vistrel.reseal(p_site text, p_host text, p_poller integer, p_key bytea, p_sealed bytea) RETURNS "
    "boolean LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$\n"
    "DECLARE s smallint; me integer;\n"
    "BEGIN\n"
    "  SELECT w.s, w.me INTO s, me FROM vistrel.resealer(p_site) w;\n"
    "  IF NOT EXISTS (SELECT 1 FROM vistrel.room_secrets r WHERE r.site = s AND r.host = p_host AND r.poller = me) "
    "THEN RAISE EXCEPTION 'this poller holds no copy of % to seal from', p_host; END IF;\n"
    "  IF NOT EXISTS (SELECT 1 FROM vistrel.poller_leases l WHERE l.site = s AND l.poller = p_poller AND l.public_key "
    "= p_key) THEN RETURN false; END IF;\n"
    "  INSERT INTO vistrel.room_secrets AS r (site, host, poller, sealed_to, sealed) VALUES (s, p_host, p_poller, "
    "p_key, p_sealed) ON CONFLICT (site, host, poller) DO UPDATE SET sealed_to = EXCLUDED.sealed_to, sealed = "
    "EXCLUDED.sealed WHERE r.sealed_to <> EXCLUDED.sealed_to;\n"
    "  RETURN true;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.reseal(text, text, integer, bytea, bytea) FROM PUBLIC;\n"
    "GRANT EXECUTE ON FUNCTION vistrel.reseal(text, text, integer, bytea, bytea) TO vistrel_poller;\n"
    "GRANT SELECT ON vistrel.room_secrets TO vistrel_poller;\n"
    "GRANT SELECT (site, host, poller, sealed_to, sealed_by, changed), INSERT (site, host, poller, sealed_to, sealed), "
    "DELETE ON vistrel.room_secrets TO vistrel_operator;\n"
    "ALTER TABLE vistrel.room_secrets ENABLE ROW LEVEL SECURITY;\n"
    "CREATE POLICY room_secrets_own ON vistrel.room_secrets FOR SELECT TO vistrel_poller USING (site IN (SELECT "
    "vistrel.my_sites_as('poller')) AND poller IN (SELECT vistrel.my_pollers()));\n"
    "CREATE POLICY room_secrets_read ON vistrel.room_secrets FOR SELECT TO vistrel_operator USING (site IN (SELECT "
    "vistrel.my_sites_as('operator')));\n"
    "CREATE POLICY room_secrets_seal ON vistrel.room_secrets FOR INSERT TO vistrel_operator WITH CHECK (site IN "
    "(SELECT vistrel.my_sites_as('operator')));\n"
    "CREATE POLICY room_secrets_remove ON vistrel.room_secrets FOR DELETE TO vistrel_operator USING (site IN (SELECT "
    "vistrel.my_sites_as('operator')));\n",
    // 9 -> 10: a login writes at most 2,000 lines of its console's in a day (pgAudit::linesPerLoginADay),
    // counted by the login that wrote them, whatever they say: one login's flood never fills
    // the newest lines a reader takes. A statement beyond it is refused whole. The pollers'
    // lines, which follow the operators' commands, are not counted. Made again over what an
    // earlier run left, it changes nothing.
    "CREATE INDEX IF NOT EXISTS audit_console_writer ON vistrel.audit (writer, at) WHERE poller IS NULL;\n"
    "CREATE OR REPLACE FUNCTION vistrel.audit_rate() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path "
    "= "
    "pg_catalog, pg_temp AS $$\n"
    "DECLARE n bigint;\n"
    "BEGIN\n"
    "  IF NOT EXISTS (SELECT 1 FROM added WHERE poller IS NULL) THEN RETURN NULL; END IF;\n"
    "  PERFORM pg_advisory_xact_lock(hashtext('vistrel.audit_rate'), hashtext(session_user));\n"
    "  SELECT count(*) INTO n FROM vistrel.audit a WHERE a.writer = session_user AND a.poller IS NULL AND a.at > "
    "now() - interval '1 day';\n"
    "  IF n > 2000 THEN RAISE EXCEPTION 'the login % would have written % audit lines in a day; 2000 is the most', "
    "session_user, n USING ERRCODE = 'program_limit_exceeded'; END IF;\n"
    "  RETURN NULL;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.audit_rate() FROM PUBLIC;\n"
    "DROP TRIGGER IF EXISTS audit_rate ON vistrel.audit;\n"
    "CREATE TRIGGER audit_rate AFTER INSERT ON vistrel.audit REFERENCING NEW TABLE AS added FOR EACH STATEMENT "
    "EXECUTE FUNCTION vistrel.audit_rate();\n",
    // 10 -> 11: after a time when nobody of a site beat for a whole failover delay (the
    // database away from all of them, or every poller down), the pollers that were live when
    // it began count as live for one more delay: the first poller back would otherwise be the
    // only live one and take every room, and the others get theirs back one round at a time.
    "ALTER TABLE vistrel.site_settings ADD COLUMN IF NOT EXISTS away_from timestamptz, ADD COLUMN IF NOT EXISTS "
    "resumed "
    "timestamptz;\n"
    "CREATE OR REPLACE FUNCTION vistrel.poller_beat(p_site text, p_key bytea, p_broker_up boolean, OUT delay_s "
    "integer, OUT rooms "
    "text[]) LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$\n"
    "DECLARE s smallint; me integer; t timestamptz; gap integer; moves integer; last timestamptz; live integer[]; done "
    "integer[]; latest timestamptz; away timestamptz; back timestamptz;\n"
    "BEGIN\n"
    "  IF NOT pg_has_role(session_user, 'vistrel_poller', 'MEMBER') THEN RAISE EXCEPTION 'only a poller''s login "
    "beats'; END IF;\n"
    "  SELECT si.id INTO s FROM vistrel.sites si WHERE si.name = p_site AND si.id IN (SELECT sa.site FROM "
    "vistrel.site_access sa WHERE sa.member = session_user AND sa.role = 'poller');\n"
    "  IF s IS NULL THEN RAISE EXCEPTION 'the site % is not this login''s', p_site; END IF;\n"
    "  INSERT INTO vistrel.pollers (site, name) VALUES (s, session_user) ON CONFLICT DO NOTHING;\n"
    "  SELECT p.id INTO me FROM vistrel.pollers p WHERE p.site = s AND p.name = session_user;\n"
    "  PERFORM pg_advisory_xact_lock(hashtext('vistrel.assign'), s);\n"
    "  INSERT INTO vistrel.site_settings (site) VALUES (s) ON CONFLICT DO NOTHING;\n"
    "  SELECT st.failover_delay, st.round_gap, st.return_moves, st.last_round INTO delay_s, gap, moves, last FROM "
    "vistrel.site_settings st WHERE st.site = s;\n"
    "  t := clock_timestamp();\n"
    "  SELECT max(l.beat) INTO latest FROM vistrel.poller_leases l WHERE l.site = s;\n"
    "  IF latest IS NOT NULL AND t - latest >= delay_s * interval '1 second' THEN\n"
    "    UPDATE vistrel.site_settings SET away_from = latest, resumed = t WHERE site = s;\n"
    "  END IF;\n"
    "  SELECT st.away_from, st.resumed INTO away, back FROM vistrel.site_settings st WHERE st.site = s;\n"
    "  INSERT INTO vistrel.poller_leases (poller, site, public_key, beat, broker_up) VALUES (me, s, p_key, t, "
    "p_broker_up) ON CONFLICT (poller) DO UPDATE SET public_key = EXCLUDED.public_key, beat = EXCLUDED.beat, broker_up "
    "= EXCLUDED.broker_up;\n"
    "  SELECT coalesce(array_agg(l.poller), '{}') INTO live FROM vistrel.poller_leases l WHERE l.site = s AND (l.beat "
    "> "
    "t - delay_s * interval '1 second' OR (t < back + delay_s * interval '1 second' AND l.beat > away - delay_s * "
    "interval '1 second')) AND (l.broker_up OR NOT EXISTS (SELECT 1 FROM vistrel.poller_leases o WHERE o.site = s AND "
    "(o.beat > t - delay_s * interval '1 second' OR (t < back + delay_s * interval '1 second' AND o.beat > away - "
    "delay_s * interval '1 second')) AND o.broker_up));\n"
    "  done := vistrel.assign_round(s, live, CASE WHEN last IS NULL OR t >= last + gap * interval '1 second' THEN "
    "moves ELSE 0 END);\n"
    "  IF done[2] > 0 THEN UPDATE vistrel.site_settings SET last_round = t WHERE site = s; END IF;\n"
    "  SELECT coalesce(array_agg(a.host::text ORDER BY a.host), '{}') INTO rooms FROM vistrel.assignment a WHERE "
    "a.site = s AND a.poller = me;\n"
    "END $$;\n",
    // 11 -> 12: the site's alert channels (events/alertChannel.h) under the site's rules: an
    // operator's login adds, changes and removes them, a viewer's and a poller's read them;
    // who changed one last and when are the server's; each change tells the site ("SITE
    // alerts"). The address and token are never in a row in clear: each poller of the site
    // has a copy sealed to its public key (which its own login writes into its poller row),
    // made by the console that set them, or by another poller for one that came later.
    "ALTER TABLE vistrel.pollers ADD COLUMN public_key bytea CHECK (octet_length(public_key) = 32);\n"
    "GRANT UPDATE (public_key) ON vistrel.pollers TO vistrel_poller;\n"
    "CREATE TABLE vistrel.alert_channels (site smallint NOT NULL REFERENCES vistrel.sites, id bigint GENERATED "
    "ALWAYS AS IDENTITY PRIMARY KEY, name text NOT NULL CHECK (char_length(name) BETWEEN 1 AND 100), kind text NOT "
    "NULL CHECK (octet_length(kind) BETWEEN 1 AND 20), matrix_room text NOT NULL DEFAULT '' CHECK "
    "(octet_length(matrix_room) <= 300), rooms text NOT NULL CHECK (rooms IN ('words', 'hosts')), words text NOT NULL "
    "DEFAULT '' CHECK (char_length(words) <= 4000), hosts text NOT NULL DEFAULT '' CHECK (octet_length(hosts) <= "
    "8388608), kinds text NOT NULL DEFAULT '' CHECK (octet_length(kinds) <= 16384), clears boolean NOT NULL DEFAULT "
    "true, one_per_outage boolean NOT NULL DEFAULT true, after_minutes integer NOT NULL DEFAULT 0 CHECK "
    "(after_minutes BETWEEN 0 AND 10080), enabled boolean NOT NULL DEFAULT true, has_token boolean NOT NULL DEFAULT "
    "false, author name NOT NULL DEFAULT session_user, changed timestamptz NOT NULL DEFAULT now(), UNIQUE (site, "
    "id));\n"
    "CREATE TRIGGER alert_channels_author BEFORE INSERT OR UPDATE ON vistrel.alert_channels FOR EACH ROW EXECUTE "
    "FUNCTION vistrel.maintenance_author();\n"
    "CREATE TRIGGER alert_channels_added AFTER INSERT ON vistrel.alert_channels REFERENCING NEW TABLE AS changed FOR "
    "EACH STATEMENT EXECUTE FUNCTION vistrel.team_news('alerts');\n"
    "CREATE TRIGGER alert_channels_changed AFTER UPDATE ON vistrel.alert_channels REFERENCING NEW TABLE AS changed "
    "FOR EACH STATEMENT EXECUTE FUNCTION vistrel.team_news('alerts');\n"
    "CREATE TRIGGER alert_channels_removed AFTER DELETE ON vistrel.alert_channels REFERENCING OLD TABLE AS changed "
    "FOR EACH STATEMENT EXECUTE FUNCTION vistrel.team_news('alerts');\n"
    "CREATE TABLE vistrel.alert_secrets (site smallint NOT NULL, channel bigint NOT NULL, poller integer NOT NULL, "
    "sealed bytea NOT NULL CHECK (octet_length(sealed) <= 8192), sealed_by name NOT NULL DEFAULT session_user, "
    "PRIMARY KEY (channel, poller), FOREIGN KEY (site, channel) REFERENCES vistrel.alert_channels (site, id) ON "
    "DELETE CASCADE, FOREIGN KEY (site, poller) REFERENCES vistrel.pollers (site, id));\n"
    "CREATE FUNCTION vistrel.sealed_by() RETURNS trigger LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS "
    "$$\n"
    "BEGIN\n"
    "  NEW.sealed_by := session_user;\n"
    "  RETURN NEW;\n"
    "END $$;\n"
    "CREATE TRIGGER alert_secrets_sealed_by BEFORE INSERT ON vistrel.alert_secrets FOR EACH ROW EXECUTE FUNCTION "
    "vistrel.sealed_by();\n"
    "CREATE TRIGGER alert_secrets_added AFTER INSERT ON vistrel.alert_secrets REFERENCING NEW TABLE AS changed FOR "
    "EACH STATEMENT EXECUTE FUNCTION vistrel.team_news('alerts');\n"
    "GRANT SELECT ON vistrel.alert_channels, vistrel.alert_secrets TO vistrel_viewer, vistrel_poller;\n"
    "GRANT INSERT (site, name, kind, matrix_room, rooms, words, hosts, kinds, clears, one_per_outage, after_minutes, "
    "enabled, has_token), UPDATE (name, kind, matrix_room, rooms, words, hosts, kinds, clears, one_per_outage, "
    "after_minutes, enabled, has_token), DELETE ON vistrel.alert_channels TO vistrel_operator;\n"
    "GRANT INSERT (site, channel, poller, sealed), DELETE ON vistrel.alert_secrets TO vistrel_operator;\n"
    "GRANT INSERT (site, channel, poller, sealed), DELETE ON vistrel.alert_secrets TO vistrel_poller;\n"
    "ALTER TABLE vistrel.alert_channels ENABLE ROW LEVEL SECURITY;\n"
    "CREATE POLICY alert_channels_read ON vistrel.alert_channels FOR SELECT USING (site IN (SELECT "
    "vistrel.my_sites()));\n"
    "CREATE POLICY alert_channels_add ON vistrel.alert_channels FOR INSERT TO vistrel_operator WITH CHECK (site IN "
    "(SELECT vistrel.my_sites_as('operator')));\n"
    "CREATE POLICY alert_channels_change ON vistrel.alert_channels FOR UPDATE TO vistrel_operator USING (site IN "
    "(SELECT vistrel.my_sites_as('operator'))) WITH CHECK (site IN (SELECT vistrel.my_sites_as('operator')));\n"
    "CREATE POLICY alert_channels_remove ON vistrel.alert_channels FOR DELETE TO vistrel_operator USING (site IN "
    "(SELECT vistrel.my_sites_as('operator')));\n"
    "ALTER TABLE vistrel.alert_secrets ENABLE ROW LEVEL SECURITY;\n"
    "CREATE POLICY alert_secrets_read ON vistrel.alert_secrets FOR SELECT USING (site IN (SELECT "
    "vistrel.my_sites()));\n"
    "CREATE POLICY alert_secrets_add ON vistrel.alert_secrets FOR INSERT TO vistrel_operator WITH CHECK (site IN "
    "(SELECT vistrel.my_sites_as('operator')));\n"
    "CREATE POLICY alert_secrets_remove ON vistrel.alert_secrets FOR DELETE TO vistrel_operator USING (site IN "
    "(SELECT vistrel.my_sites_as('operator')));\n"
    // A poller whose key changed drops its own copies, sealed to the old one; it adds only the
    // copies another poller lacks, never one of its own (a console or another poller seals those).
    "CREATE POLICY alert_secrets_drop_own ON vistrel.alert_secrets FOR DELETE TO vistrel_poller USING (poller IN "
    "(SELECT vistrel.my_pollers()));\n"
    "CREATE POLICY alert_secrets_reseal ON vistrel.alert_secrets FOR INSERT TO vistrel_poller WITH CHECK (site IN "
    "(SELECT vistrel.my_sites_as('poller')) AND poller NOT IN (SELECT vistrel.my_pollers()));\n",
    // 12 -> 13: "Send a test" of a team's alert channel, whose address only the pollers can
    // open. An operator's login of the site asks (a row; the site's pollers hear "SITE
    // alerttests"); one poller that holds a sealed copy of the channel takes the ask (its
    // number in the row, once: a row taken is no other's) and writes the receiver's answer
    // into that row, once; every login of the site reads them. Who asked and when, and when
    // it was answered, are the server's. A channel is asked at most 10 tests a minute, and
    // asks older than a day go as the next is made.
    "CREATE TABLE vistrel.alert_tests (site smallint NOT NULL, id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "channel bigint NOT NULL, asked_by name NOT NULL DEFAULT session_user, asked timestamptz NOT NULL DEFAULT now(), "
    "poller integer, code integer CHECK (code BETWEEN 0 AND 999), answer text CHECK (octet_length(answer) <= 1024), "
    "tries integer CHECK (tries BETWEEN 0 AND 100), answered timestamptz, FOREIGN KEY (site, channel) REFERENCES "
    "vistrel.alert_channels (site, id) ON DELETE CASCADE, FOREIGN KEY (site, poller) REFERENCES vistrel.pollers "
    "(site, id));\n"
    "CREATE INDEX alert_tests_waiting ON vistrel.alert_tests (site, asked) WHERE poller IS NULL;\n"
    "CREATE FUNCTION vistrel.alert_test_asked() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = "
    "pg_catalog, pg_temp AS $$\n"
    "BEGIN\n"
    "  NEW.asked_by := session_user;\n"
    "  NEW.asked := now();\n"
    "  PERFORM pg_advisory_xact_lock(hashtext('vistrel.alert_tests'), NEW.site);\n"
    "  DELETE FROM vistrel.alert_tests WHERE site = NEW.site AND asked < now() - interval '1 day';\n"
    "  IF (SELECT count(*) FROM vistrel.alert_tests WHERE channel = NEW.channel AND asked > now() - interval '1 "
    "minute') >= 10 THEN RAISE EXCEPTION 'the alert channel was asked 10 tests in the last minute, the most it is "
    "asked' USING ERRCODE = 'program_limit_exceeded'; END IF;\n"
    "  RETURN NEW;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.alert_test_asked() FROM PUBLIC;\n"
    "CREATE TRIGGER alert_tests_asked BEFORE INSERT ON vistrel.alert_tests FOR EACH ROW EXECUTE FUNCTION "
    "vistrel.alert_test_asked();\n"
    "CREATE FUNCTION vistrel.alert_test_answered() RETURNS trigger LANGUAGE plpgsql SET search_path = pg_catalog, "
    "pg_temp AS $$\n"
    "BEGIN\n"
    "  IF NEW.answer IS NOT NULL THEN NEW.answered := clock_timestamp(); END IF;\n"
    "  RETURN NEW;\n"
    "END $$;\n"
    "CREATE TRIGGER alert_tests_answered BEFORE UPDATE ON vistrel.alert_tests FOR EACH ROW EXECUTE FUNCTION "
    "vistrel.alert_test_answered();\n"
    "CREATE TRIGGER alert_tests_added AFTER INSERT ON vistrel.alert_tests REFERENCING NEW TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('alerttests');\n"
    "CREATE TRIGGER alert_tests_changed AFTER UPDATE ON vistrel.alert_tests REFERENCING NEW TABLE AS changed FOR "
    "EACH STATEMENT EXECUTE FUNCTION vistrel.team_news('alerttests');\n"
    "GRANT SELECT ON vistrel.alert_tests TO vistrel_viewer, vistrel_poller;\n"
    "GRANT INSERT (site, channel) ON vistrel.alert_tests TO vistrel_operator;\n"
    "GRANT UPDATE (poller, code, answer, tries) ON vistrel.alert_tests TO vistrel_poller;\n"
    "ALTER TABLE vistrel.alert_tests ENABLE ROW LEVEL SECURITY;\n"
    "CREATE POLICY alert_tests_read ON vistrel.alert_tests FOR SELECT USING (site IN (SELECT vistrel.my_sites()));\n"
    "CREATE POLICY alert_tests_ask ON vistrel.alert_tests FOR INSERT TO vistrel_operator WITH CHECK (site IN (SELECT "
    "vistrel.my_sites_as('operator')));\n"
    // Taken by a poller of the site with a copy of the channel, and answered by the one that took it.
    "CREATE POLICY alert_tests_answer ON vistrel.alert_tests FOR UPDATE TO vistrel_poller USING (site IN (SELECT "
    "vistrel.my_sites_as('poller')) AND answered IS NULL AND (poller IS NULL OR poller IN (SELECT "
    "vistrel.my_pollers()))) WITH CHECK (poller IN (SELECT vistrel.my_pollers()) AND EXISTS (SELECT 1 FROM "
    "vistrel.alert_secrets x WHERE x.channel = alert_tests.channel AND x.poller = alert_tests.poller));\n",
    // 13 -> 14: a poller that stops cleanly hands its rooms over at once, and pollers started
    // together share the rooms from the start. vistrel.poller_leave (its login's own poller)
    // marks the lease left (left_at: never live again until it beats) and runs the round
    // without it, so that its rooms go to the live pollers now (the notice wakes them); with
    // nobody else live it gives them up, so that the site's next start spreads them rather
    // than giving them back to it whole. A beat may leave its round's rooms without a live
    // poller where they are (p_claim false: the poller's first beat interval), so that
    // pollers started together have all beaten before a round spreads those rooms over them.
    // live_pollers is the one place that says who is live. Made again over itself, the step
    // changes nothing.
    "ALTER TABLE vistrel.poller_leases ADD COLUMN IF NOT EXISTS left_at timestamptz;\n"
    "CREATE OR REPLACE FUNCTION vistrel.live_pollers(p_site smallint, p_at timestamptz, p_delay integer) RETURNS "
    "integer[] "
    "LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$\n"
    "  WITH st AS (SELECT away_from, resumed FROM vistrel.site_settings WHERE site = p_site), fresh AS (SELECT "
    "l.poller, l.broker_up FROM vistrel.poller_leases l LEFT JOIN st ON true WHERE l.site = p_site AND l.left_at IS "
    "NULL AND (l.beat > p_at - p_delay * interval '1 second' OR (p_at < st.resumed + p_delay * interval '1 second' "
    "AND l.beat > st.away_from - p_delay * interval '1 second')))\n"
    "  SELECT coalesce(array_agg(f.poller), '{}') FROM fresh f WHERE f.broker_up OR NOT EXISTS (SELECT 1 FROM fresh "
    "o WHERE o.broker_up)\n"
    "$$;\n"
    "REVOKE ALL ON FUNCTION vistrel.live_pollers(smallint, timestamptz, integer) FROM PUBLIC;\n"
    "DROP FUNCTION IF EXISTS vistrel.assign_round(smallint, integer[], integer);\n"
    "CREATE OR REPLACE FUNCTION vistrel.assign_round(p_site smallint, p_live integer[], p_moves integer, p_claim "
    "boolean "
    "DEFAULT true) RETURNS integer[] LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$\n"
    "DECLARE ids integer[]; loads integer[]; k integer; i integer; best integer; most integer; least integer; r "
    "record; h text; taken integer := 0; moved integer := 0;\n"
    "BEGIN\n"
    "  SELECT coalesce(array_agg(DISTINCT x ORDER BY x), '{}') INTO ids FROM unnest(p_live) x WHERE x IS NOT NULL;\n"
    "  k := cardinality(ids);\n"
    "  IF k = 0 THEN RETURN ARRAY[0, 0]; END IF;\n"
    "  SELECT array_agg((SELECT count(*) FROM vistrel.assignment a WHERE a.site = p_site AND a.poller = x)::integer "
    "ORDER BY x) INTO loads FROM unnest(ids) x;\n"
    "  FOR r IN SELECT l.host FROM vistrel.room_list l LEFT JOIN vistrel.assignment a ON a.site = l.site AND a.host = "
    "l.host WHERE p_claim AND l.site = p_site AND (a.poller IS NULL OR NOT a.poller = ANY (ids)) ORDER BY l.host "
    "LOOP\n"
    "    best := 1;\n"
    "    FOR i IN 2..k LOOP\n"
    "      IF loads[i] < loads[best] THEN best := i; END IF;\n"
    "    END LOOP;\n"
    "    loads[best] := loads[best] + 1;\n"
    "    INSERT INTO vistrel.assignment AS a (site, host, poller) VALUES (p_site, r.host, ids[best]) ON CONFLICT "
    "(site, host) DO UPDATE SET poller = EXCLUDED.poller, since = now();\n"
    "    taken := taken + 1;\n"
    "  END LOOP;\n"
    "  WHILE moved < p_moves LOOP\n"
    "    most := 1;\n"
    "    least := 1;\n"
    "    FOR i IN 2..k LOOP\n"
    "      IF loads[i] > loads[most] THEN most := i; END IF;\n"
    "      IF loads[i] < loads[least] THEN least := i; END IF;\n"
    "    END LOOP;\n"
    "    EXIT WHEN loads[most] - loads[least] < 2;\n"
    "    SELECT a.host INTO h FROM vistrel.assignment a WHERE a.site = p_site AND a.poller = ids[most] ORDER BY a.host "
    "DESC LIMIT 1;\n"
    "    UPDATE vistrel.assignment a SET poller = ids[least], since = now() WHERE a.site = p_site AND a.host = h;\n"
    "    loads[most] := loads[most] - 1;\n"
    "    loads[least] := loads[least] + 1;\n"
    "    moved := moved + 1;\n"
    "  END LOOP;\n"
    "  RETURN ARRAY[taken, moved];\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.assign_round(smallint, integer[], integer, boolean) FROM PUBLIC;\n"
    // The round a beat or a leave runs, under the site's lock, with the server's time.
    "CREATE OR REPLACE FUNCTION vistrel.site_round(p_site smallint, p_at timestamptz, p_claim boolean) RETURNS void "
    "LANGUAGE "
    "plpgsql SET search_path = pg_catalog, pg_temp AS $$\n"
    "DECLARE delay integer; gap integer; moves integer; last timestamptz; done integer[];\n"
    "BEGIN\n"
    "  SELECT st.failover_delay, st.round_gap, st.return_moves, st.last_round INTO delay, gap, moves, last FROM "
    "vistrel.site_settings st WHERE st.site = p_site;\n"
    "  done := vistrel.assign_round(p_site, vistrel.live_pollers(p_site, p_at, delay), CASE WHEN last IS NULL OR p_at "
    ">= last + gap * interval '1 second' THEN moves ELSE 0 END, p_claim);\n"
    "  IF done[2] > 0 THEN UPDATE vistrel.site_settings SET last_round = p_at WHERE site = p_site; END IF;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.site_round(smallint, timestamptz, boolean) FROM PUBLIC;\n"
    "DROP FUNCTION IF EXISTS vistrel.poller_beat(text, bytea, boolean);\n"
    "CREATE OR REPLACE FUNCTION vistrel.poller_beat(p_site text, p_key bytea, p_broker_up boolean, p_claim boolean "
    "DEFAULT true, "
    "OUT delay_s integer, OUT rooms text[]) LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp "
    "AS $$\n"
    "DECLARE s smallint; me integer; t timestamptz; latest timestamptz;\n"
    "BEGIN\n"
    "  IF NOT pg_has_role(session_user, 'vistrel_poller', 'MEMBER') THEN RAISE EXCEPTION 'only a poller''s login "
    "beats'; END IF;\n"
    "  SELECT si.id INTO s FROM vistrel.sites si WHERE si.name = p_site AND si.id IN (SELECT sa.site FROM "
    "vistrel.site_access sa WHERE sa.member = session_user AND sa.role = 'poller');\n"
    "  IF s IS NULL THEN RAISE EXCEPTION 'the site % is not this login''s', p_site; END IF;\n"
    "  INSERT INTO vistrel.pollers (site, name) VALUES (s, session_user) ON CONFLICT DO NOTHING;\n"
    "  SELECT p.id INTO me FROM vistrel.pollers p WHERE p.site = s AND p.name = session_user;\n"
    "  PERFORM pg_advisory_xact_lock(hashtext('vistrel.assign'), s);\n"
    "  INSERT INTO vistrel.site_settings (site) VALUES (s) ON CONFLICT DO NOTHING;\n"
    "  SELECT st.failover_delay INTO delay_s FROM vistrel.site_settings st WHERE st.site = s;\n"
    "  t := clock_timestamp();\n"
    "  SELECT max(l.beat) INTO latest FROM vistrel.poller_leases l WHERE l.site = s AND l.left_at IS NULL;\n"
    "  IF latest IS NOT NULL AND t - latest >= delay_s * interval '1 second' THEN\n"
    "    UPDATE vistrel.site_settings SET away_from = latest, resumed = t WHERE site = s;\n"
    "  END IF;\n"
    "  INSERT INTO vistrel.poller_leases (poller, site, public_key, beat, broker_up) VALUES (me, s, p_key, t, "
    "p_broker_up) ON CONFLICT (poller) DO UPDATE SET public_key = EXCLUDED.public_key, beat = EXCLUDED.beat, broker_up "
    "= EXCLUDED.broker_up, left_at = NULL;\n"
    "  PERFORM vistrel.site_round(s, t, coalesce(p_claim, true));\n"
    "  SELECT coalesce(array_agg(a.host::text ORDER BY a.host), '{}') INTO rooms FROM vistrel.assignment a WHERE "
    "a.site = s AND a.poller = me;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.poller_beat(text, bytea, boolean, boolean) FROM PUBLIC;\n"
    "GRANT EXECUTE ON FUNCTION vistrel.poller_beat(text, bytea, boolean, boolean) TO vistrel_poller;\n"
    // The rooms it held: handed to the live pollers, or given up when there is none.
    "CREATE OR REPLACE FUNCTION vistrel.poller_leave(p_site text, OUT rooms integer, OUT handed boolean) LANGUAGE "
    "plpgsql "
    "SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$\n"
    "DECLARE s smallint; me integer; t timestamptz; delay integer;\n"
    "BEGIN\n"
    "  IF NOT pg_has_role(session_user, 'vistrel_poller', 'MEMBER') THEN RAISE EXCEPTION 'only a poller''s login "
    "leaves'; END IF;\n"
    "  SELECT si.id INTO s FROM vistrel.sites si WHERE si.name = p_site AND si.id IN (SELECT sa.site FROM "
    "vistrel.site_access sa WHERE sa.member = session_user AND sa.role = 'poller');\n"
    "  IF s IS NULL THEN RAISE EXCEPTION 'the site % is not this login''s', p_site; END IF;\n"
    "  SELECT p.id INTO me FROM vistrel.pollers p WHERE p.site = s AND p.name = session_user;\n"
    "  rooms := 0;\n"
    "  handed := false;\n"
    "  IF me IS NULL THEN RETURN; END IF;\n"
    "  PERFORM pg_advisory_xact_lock(hashtext('vistrel.assign'), s);\n"
    "  t := clock_timestamp();\n"
    "  UPDATE vistrel.poller_leases l SET left_at = t WHERE l.poller = me;\n"
    "  SELECT count(*) INTO rooms FROM vistrel.assignment a WHERE a.site = s AND a.poller = me;\n"
    "  SELECT st.failover_delay INTO delay FROM vistrel.site_settings st WHERE st.site = s;\n"
    "  IF cardinality(vistrel.live_pollers(s, t, coalesce(delay, 30))) > 0 THEN\n"
    "    PERFORM vistrel.site_round(s, t, true);\n"
    "    handed := true;\n"
    "  ELSE\n"
    "    DELETE FROM vistrel.assignment a WHERE a.site = s AND a.poller = me;\n"
    "  END IF;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.poller_leave(text) FROM PUBLIC;\n"
    "GRANT EXECUTE ON FUNCTION vistrel.poller_leave(text) TO vistrel_poller;\n",
    // 14 -> 15: the site's schedules (events/schedule.h, their fields as the desktop's events
    // file keeps them) under the site's rules: an operator's login adds, changes and removes
    // them, a viewer's and a poller's read them; who changed one last and when are the
    // server's; each change tells the site ("SITE schedules"). Their runs: a row for each
    // schedule, run and room that took it (the run's own line under the host ""; a report's
    // under "(report)"), written by the poller that claimed it in its login's name: the key
    // lets a room take a run once, whichever poller serves it, after a restart or a failover.
    "CREATE TABLE vistrel.schedules (site smallint NOT NULL REFERENCES vistrel.sites, id bigint GENERATED ALWAYS AS "
    "IDENTITY PRIMARY KEY, name text NOT NULL CHECK (char_length(name) BETWEEN 1 AND 200), rooms smallint NOT NULL "
    "CHECK (rooms IN (0, 1)), words text NOT NULL DEFAULT '' CHECK (char_length(words) <= 4000), hosts text NOT NULL "
    "DEFAULT '' CHECK (octet_length(hosts) <= 8388608), repeat smallint NOT NULL CHECK (repeat IN (0, 1)), from_day "
    "date NOT NULL, until_day date, days smallint NOT NULL CHECK (days BETWEEN 0 AND 127), minute smallint NOT NULL "
    "CHECK (minute BETWEEN 0 AND 1439), zone text NOT NULL DEFAULT '' CHECK (octet_length(zone) <= 64), grace "
    "smallint NOT NULL CHECK (grace BETWEEN 0 AND 1440), kind smallint NOT NULL CHECK (kind IN (0, 1)), action "
    "integer NOT NULL CHECK (action BETWEEN 0 AND 65535), guards smallint NOT NULL CHECK (guards BETWEEN 0 AND 3), "
    "in_use_minutes smallint NOT NULL CHECK (in_use_minutes BETWEEN 0 AND 1440), recipients text NOT NULL DEFAULT '' "
    "CHECK (octet_length(recipients) <= 25600), author name NOT NULL DEFAULT session_user, changed timestamptz NOT "
    "NULL DEFAULT now(), UNIQUE (site, id));\n"
    "CREATE TRIGGER schedules_author BEFORE INSERT OR UPDATE ON vistrel.schedules FOR EACH ROW EXECUTE FUNCTION "
    "vistrel.maintenance_author();\n"
    "CREATE TRIGGER schedules_added AFTER INSERT ON vistrel.schedules REFERENCING NEW TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('schedules');\n"
    "CREATE TRIGGER schedules_changed AFTER UPDATE ON vistrel.schedules REFERENCING NEW TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('schedules');\n"
    "CREATE TRIGGER schedules_removed AFTER DELETE ON vistrel.schedules REFERENCING OLD TABLE AS changed FOR EACH "
    "STATEMENT EXECUTE FUNCTION vistrel.team_news('schedules');\n"
    "CREATE TABLE vistrel.schedule_runs (site smallint NOT NULL, schedule bigint NOT NULL, run_at bigint NOT NULL, "
    "host text NOT NULL CHECK (octet_length(host) <= 255), poller name NOT NULL DEFAULT session_user, outcome text NOT "
    "NULL DEFAULT '' CHECK (char_length(outcome) <= 2000), PRIMARY KEY (schedule, run_at, host), FOREIGN KEY (site, "
    "schedule) REFERENCES vistrel.schedules (site, id) ON DELETE CASCADE);\n"
    "GRANT SELECT ON vistrel.schedules, vistrel.schedule_runs TO vistrel_viewer, vistrel_poller;\n"
    "GRANT INSERT (site, name, rooms, words, hosts, repeat, from_day, until_day, days, minute, zone, grace, kind, "
    "action, guards, in_use_minutes, recipients), UPDATE (name, rooms, words, hosts, repeat, from_day, until_day, "
    "days, minute, zone, grace, kind, action, guards, in_use_minutes, recipients), DELETE ON vistrel.schedules TO "
    "vistrel_operator;\n"
    "GRANT INSERT (site, schedule, run_at, host, outcome), UPDATE (outcome) ON vistrel.schedule_runs TO "
    "vistrel_poller;\n"
    "ALTER TABLE vistrel.schedules ENABLE ROW LEVEL SECURITY;\n"
    "CREATE POLICY schedules_read ON vistrel.schedules FOR SELECT USING (site IN (SELECT vistrel.my_sites()));\n"
    "CREATE POLICY schedules_add ON vistrel.schedules FOR INSERT TO vistrel_operator WITH CHECK (site IN (SELECT "
    "vistrel.my_sites_as('operator')));\n"
    "CREATE POLICY schedules_change ON vistrel.schedules FOR UPDATE TO vistrel_operator USING (site IN (SELECT "
    "vistrel.my_sites_as('operator'))) WITH CHECK (site IN (SELECT vistrel.my_sites_as('operator')));\n"
    "CREATE POLICY schedules_remove ON vistrel.schedules FOR DELETE TO vistrel_operator USING (site IN (SELECT "
    "vistrel.my_sites_as('operator')));\n"
    "ALTER TABLE vistrel.schedule_runs ENABLE ROW LEVEL SECURITY;\n"
    "CREATE POLICY schedule_runs_read ON vistrel.schedule_runs FOR SELECT USING (site IN (SELECT "
    "vistrel.my_sites()));\n"
    "CREATE POLICY schedule_runs_claim ON vistrel.schedule_runs FOR INSERT TO vistrel_poller WITH CHECK (site IN "
    "(SELECT vistrel.my_sites_as('poller')));\n"
    // A poller ends only the rooms it claimed; the run's own line is any poller's of the site.
    "CREATE POLICY schedule_runs_end ON vistrel.schedule_runs FOR UPDATE TO vistrel_poller USING (site IN (SELECT "
    "vistrel.my_sites_as('poller')) AND (poller = session_user OR host = '')) WITH CHECK (site IN (SELECT "
    "vistrel.my_sites_as('poller')));\n",
    // 15 -> 16: the rooms' problems by day, kept by the server as the pollers write their
    // events (whichever poller wrote them, and however late): of each room's cleared events
    // of a kind, the UTC hours of a day they touched and those whose end they lasted past,
    // as bits (the desktop store's event_days, historystore/historyStore.h). The fleet's
    // problems read a row a room, kind and day instead of every event; the events found by
    // their opening too, for the part-hour at a range's end. Everyone of a site reads them,
    // nobody writes them but the server. Made from the events there by the step; the days
    // of the months retention drops go with them. Made again over what an earlier run left,
    // it changes nothing.
    "CREATE TABLE IF NOT EXISTS vistrel.event_days (site smallint NOT NULL REFERENCES vistrel.sites, day bigint NOT "
    "NULL, kind "
    "text NOT NULL, host text NOT NULL, hours integer NOT NULL, carried integer NOT NULL, PRIMARY KEY (site, day, "
    "kind, host));\n"
    "GRANT SELECT ON vistrel.event_days TO vistrel_viewer, vistrel_poller;\n"
    "ALTER TABLE vistrel.event_days ENABLE ROW LEVEL SECURITY;\n"
    "DROP POLICY IF EXISTS event_days_read ON vistrel.event_days;\n"
    "CREATE POLICY event_days_read ON vistrel.event_days FOR SELECT USING (site IN (SELECT vistrel.my_sites()));\n"
    "CREATE INDEX IF NOT EXISTS events_opened ON vistrel.events (site, opened);\n"
    // o, c: the event's opening and clearing in milliseconds (a clearing before the opening
    // is the moment it opened).
    "CREATE OR REPLACE FUNCTION vistrel.add_event_days(s smallint, k text, h text, o bigint, c bigint) RETURNS void "
    "LANGUAGE "
    "plpgsql SET search_path = pg_catalog, pg_temp AS $$\n"
    "DECLARE hr constant bigint := 3600000; dy constant bigint := 86400000; hi constant bigint := 4102444800000;\n"
    "  u bigint := greatest(o, c); f bigint; l bigint; lc bigint; d bigint; a bigint; b bigint; cb bigint;\n"
    "BEGIN\n"
    "  IF h = '' OR u < 0 OR o >= hi THEN RETURN; END IF;\n"
    "  f := greatest(o, 0); f := f - f % hr;\n"
    "  l := least(u, hi - 1); l := l - l % hr;\n"
    "  lc := least(l, u - u % hr - hr);\n"
    "  d := f - f % dy;\n"
    "  WHILE d <= l LOOP\n"
    "    a := greatest(f, d); b := least(l, d + dy - hr); cb := least(b, lc);\n"
    "    INSERT INTO vistrel.event_days AS e VALUES (s, d, k, h, ((2 << ((b - d) / hr)::integer) - 1) & ~((1 << ((a "
    "- d) / hr)::integer) - 1), CASE WHEN cb >= a THEN ((2 << ((cb - d) / hr)::integer) - 1) & ~((1 << ((a - d) / "
    "hr)::integer) - 1) ELSE 0 END) ON CONFLICT (site, day, kind, host) DO UPDATE SET hours = e.hours | "
    "excluded.hours, carried = e.carried | excluded.carried;\n"
    "    d := d + dy;\n"
    "  END LOOP;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.add_event_days(smallint, text, text, bigint, bigint) FROM PUBLIC;\n"
    "CREATE OR REPLACE FUNCTION vistrel.event_days_kept() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET "
    "search_path = "
    "pg_catalog, pg_temp AS $$\n"
    "BEGIN\n"
    "  IF NEW.cleared IS NOT NULL AND (TG_OP = 'INSERT' OR OLD.cleared IS DISTINCT FROM NEW.cleared OR OLD.opened "
    "<> NEW.opened) THEN\n"
    "    PERFORM vistrel.add_event_days(NEW.site, NEW.kind, NEW.host, round(date_part('epoch', NEW.opened) * "
    "1000)::bigint, round(date_part('epoch', NEW.cleared) * 1000)::bigint);\n"
    "  END IF;\n"
    "  RETURN NULL;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.event_days_kept() FROM PUBLIC;\n"
    "DROP TRIGGER IF EXISTS events_days ON vistrel.events;\n"
    "CREATE TRIGGER events_days AFTER INSERT OR UPDATE ON vistrel.events FOR EACH ROW EXECUTE FUNCTION "
    "vistrel.event_days_kept();\n"
    "DELETE FROM vistrel.event_days;\n"
    "SELECT count(vistrel.add_event_days(site, kind, host, round(date_part('epoch', opened) * 1000)::bigint, "
    "round(date_part('epoch', cleared) * 1000)::bigint)) FROM vistrel.events WHERE cleared IS NOT NULL;\n"
    // Retention as before (its function kept under another name); then the days before the
    // first month kept go, and the days an event of a dropped month reached into the month
    // after are made from the events left.
    "DO $$ BEGIN IF to_regprocedure('vistrel.drop_months_only(date)') IS NULL THEN ALTER FUNCTION "
    "vistrel.drop_months_before(date) RENAME TO drop_months_only; END IF; END $$;\n"
    "CREATE OR REPLACE FUNCTION vistrel.drop_months_before(before date) RETURNS integer LANGUAGE plpgsql SET "
    "search_path = pg_catalog, pg_temp AS $$\n"
    "DECLARE dropped integer := vistrel.drop_months_only(before); kept bigint; reach bigint;\n"
    "BEGIN\n"
    "  IF dropped > 0 THEN\n"
    "    kept := round(date_part('epoch', date_trunc('month', before)::date::timestamp) * 1000)::bigint;\n"
    "    reach := kept + 31 * 86400000::bigint;\n"
    "    DELETE FROM vistrel.event_days WHERE day < reach;\n"
    "    PERFORM vistrel.add_event_days(site, kind, host, round(date_part('epoch', opened) * 1000)::bigint, "
    "round(date_part('epoch', cleared) * 1000)::bigint) FROM vistrel.events WHERE cleared IS NOT NULL AND opened < "
    "to_timestamp(reach / 1000.0);\n"
    "  END IF;\n"
    "  RETURN dropped;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.drop_months_before(date) FROM PUBLIC;\n",
    // 16 -> 17: a room's open events go on with the poller the assignment gives the room
    // (holder; NULL: the poller that opened it). The row stays its opener's, under its number,
    // so its acknowledgement and its place in the history stay with it; the holder alone
    // closes it, through close_taken. Only the poller the assignment names takes a room's
    // events (take_events, under the site's lock, as the beat moves rooms), and a poller
    // whose event another holds neither closes nor changes it.
    "ALTER TABLE vistrel.events ADD COLUMN holder integer;\n"
    "CREATE INDEX events_room_open ON vistrel.events (site, host) WHERE cleared IS NULL;\n"
    "ALTER POLICY events_add ON vistrel.events WITH CHECK (site IN (SELECT vistrel.my_sites_as('poller')) AND poller "
    "IN (SELECT vistrel.my_pollers()) AND holder IS NULL);\n"
    "ALTER POLICY events_change ON vistrel.events USING (site IN (SELECT vistrel.my_sites_as('poller')) AND poller IN "
    "(SELECT vistrel.my_pollers()) AND (holder IS NULL OR holder IN (SELECT vistrel.my_pollers()))) WITH CHECK (site "
    "IN (SELECT vistrel.my_sites_as('poller')) AND poller IN (SELECT vistrel.my_pollers()) AND (holder IS NULL OR "
    "holder IN (SELECT vistrel.my_pollers())));\n"
    // The site and poller of the calling poller's login (the owner's, for the two below).
    "CREATE FUNCTION vistrel.event_taker(p_site text, OUT s smallint, OUT me integer) LANGUAGE plpgsql STABLE "
    "SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$\n"
    "BEGIN\n"
    "  IF NOT pg_has_role(session_user, 'vistrel_poller', 'MEMBER') THEN RAISE EXCEPTION 'only a poller''s login "
    "takes events'; END IF;\n"
    "  SELECT si.id INTO s FROM vistrel.sites si WHERE si.name = p_site AND si.id IN (SELECT sa.site FROM "
    "vistrel.site_access sa WHERE sa.member = session_user AND sa.role = 'poller');\n"
    "  IF s IS NULL THEN RAISE EXCEPTION 'the site % is not this login''s', p_site; END IF;\n"
    "  SELECT p.id INTO me FROM vistrel.pollers p WHERE p.site = s AND p.name = session_user AND p.login = "
    "session_user;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.event_taker(text) FROM PUBLIC;\n"
    // Events of the room opened by another poller, or by this one and held by another since:
    // this poller's from now on, when the assignment names it for the room; none else.
    "CREATE FUNCTION vistrel.take_events(p_site text, p_host text) RETURNS TABLE (opener text, id bigint, opened_ms "
    "bigint, room_name text, kind text, detail text) LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, "
    "pg_temp AS $$\n"
    "DECLARE s smallint; me integer;\n"
    "BEGIN\n"
    "  SELECT w.s, w.me INTO s, me FROM vistrel.event_taker(p_site) w;\n"
    "  IF me IS NULL THEN RETURN; END IF;\n"
    "  PERFORM pg_advisory_xact_lock(hashtext('vistrel.assign'), s);\n"
    "  IF NOT EXISTS (SELECT 1 FROM vistrel.assignment a WHERE a.site = s AND a.host = p_host AND a.poller = me) THEN "
    "RETURN; END IF;\n"
    "  RETURN QUERY WITH taken AS (UPDATE vistrel.events e SET holder = me WHERE e.site = s AND e.host = p_host AND "
    "e.cleared IS NULL AND (e.poller <> me OR e.holder IS NOT NULL) RETURNING e.poller, e.id, e.opened, e.room_name, "
    "e.kind, e.detail) SELECT p.name, t.id, (extract(epoch FROM t.opened) * 1000)::bigint, t.room_name, t.kind, "
    "t.detail FROM taken t JOIN vistrel.pollers p ON p.id = t.poller ORDER BY t.opened, t.id LIMIT 10000;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.take_events(text, text) FROM PUBLIC;\n"
    "GRANT EXECUTE ON FUNCTION vistrel.take_events(text, text) TO vistrel_poller;\n"
    // An event this poller holds cleared (its acknowledgement goes with it, as ever).
    "CREATE FUNCTION vistrel.close_taken(p_site text, p_opener text, p_id bigint, p_opened_ms bigint, p_cleared_ms "
    "bigint) RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$\n"
    "DECLARE s smallint; me integer; n integer;\n"
    "BEGIN\n"
    "  SELECT w.s, w.me INTO s, me FROM vistrel.event_taker(p_site) w;\n"
    "  IF me IS NULL THEN RETURN false; END IF;\n"
    "  UPDATE vistrel.events e SET cleared = greatest(e.opened, timestamptz 'epoch' + p_cleared_ms * interval '1 "
    "millisecond') WHERE e.site = s AND e.poller = (SELECT p.id FROM vistrel.pollers p WHERE p.site = s AND p.name = "
    "p_opener) AND e.id = p_id AND e.opened = timestamptz 'epoch' + p_opened_ms * interval '1 millisecond' AND "
    "e.cleared IS NULL AND e.holder = me;\n"
    "  GET DIAGNOSTICS n = ROW_COUNT;\n"
    "  RETURN n > 0;\n"
    "END $$;\n"
    "REVOKE ALL ON FUNCTION vistrel.close_taken(text, text, bigint, bigint, bigint) FROM PUBLIC;\n"
    "GRANT EXECUTE ON FUNCTION vistrel.close_taken(text, text, bigint, bigint, bigint) TO vistrel_poller;\n",
};
static_assert(std::size(migrationSteps) == pgHistorySchema::version);

} // namespace

namespace pgHistorySchema {

int versionOf(pgConnection& c, QString& why)
{
    const auto has = c.query("SELECT to_regclass('vistrel.schema_version') IS NOT NULL", {}, why);
    if (!has) return -1;
    if (has->value(0, 0) != "t") return 0;
    const auto v = c.query("SELECT version FROM vistrel.schema_version", {}, why);
    if (!v) return -1;
    bool ok = false;
    const int n = v->rows() == 1 ? v->value(0, 0).toInt(&ok) : 0;
    if (!ok || n < 0) {
        why = QStringLiteral("the schema's version cannot be read");
        return -1;
    }
    return n;
}

QString refusedVersion(pgConnection& c)
{
    QString why;
    const int v = versionOf(c, why);
    if (v < 0) return why;
    if (v < version)
        return QStringLiteral("the database's history schema is version %1, older than this program's %2 (bring it "
                              "forward with vistrel-history-db migrate)")
            .arg(v)
            .arg(version);
    // Migrating cannot take a schema back: the program is what is behind.
    if (v > version)
        return QStringLiteral("the database's history schema is version %1, newer than this program's %2 (update "
                              "this program)")
            .arg(v)
            .arg(version);
    return {};
}

QString migrate(pgConnection& c)
{
    QString why;
    for (;;) {
        if (!c.exec("BEGIN", why)) return why;
        // One migration at a time, whoever runs it.
        int at = c.exec("SELECT pg_advisory_xact_lock(hashtext('vistrel.migrate'))", why) ? versionOf(c, why) : -1;
        if (at > version)
            why = QStringLiteral("the database's schema is version %1, newer than this program's %2")
                      .arg(at)
                      .arg(version);
        if (at < 0 || at > version) {
            QString ignored;
            c.exec("ROLLBACK", ignored);
            return why;
        }
        if (at == version) return c.exec("COMMIT", why) ? QString() : why;
        const QByteArray mark = "UPDATE vistrel.schema_version SET version = " + QByteArray::number(at + 1);
        if (!c.exec(migrationSteps[at], why) || !c.exec(mark, why) || !c.exec("COMMIT", why)) {
            QString ignored;
            c.exec("ROLLBACK", ignored);
            return QStringLiteral("step %1 -> %2: %3").arg(at).arg(at + 1).arg(why);
        }
    }
}

int dropMonthsBefore(pgConnection& c, const QString& beforeDay, QString& why)
{
    const auto r = c.query("SELECT vistrel.drop_months_before($1::date)", {beforeDay.toUtf8()}, why);
    if (!r || r->rows() != 1) return -1;
    return r->value(0, 0).toInt();
}

qint64 pruneAudit(pgConnection& c, int keepDays, QString& why)
{
    const QByteArray before = "now() - " + QByteArray::number(std::clamp(keepDays, 1, 3650)) + " * interval '1 day'";
    qint64 removed = 0;
    for (;;) {
        const auto r = c.query("SELECT vistrel.prune_audit(" + before + ", 5000)", {}, why);
        const auto n = r && r->rows() == 1 ? r->value(0, 0).toLongLong() : -1;
        if (n < 0) return -1;
        removed += n;
        if (n < 5000) return removed;
    }
}

} // namespace pgHistorySchema
