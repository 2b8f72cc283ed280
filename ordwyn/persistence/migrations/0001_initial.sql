-- revision: 0001_initial
-- down_revision: none
--
-- The four tables of the agent. Identifiers are canonical UUID text and
-- times ISO-8601 UTC text ending in +00:00, so the declared types are all
-- text-affinity names (never DATETIME or JSON, which would get numeric
-- affinity and could turn a stored text into a number).

CREATE TABLE scans (
    id VARCHAR(36) NOT NULL,
    root_path TEXT NOT NULL,
    started_at VARCHAR(32) NOT NULL,
    completed_at VARCHAR(32),
    files_discovered INTEGER NOT NULL DEFAULT 0,
    status VARCHAR(16) NOT NULL,
    CONSTRAINT pk_scans PRIMARY KEY (id),
    CONSTRAINT ck_scans_files_discovered_nonneg CHECK (files_discovered >= 0),
    CONSTRAINT ck_scans_status_valid CHECK (status IN ('pending', 'running', 'completed', 'failed'))
);

-- Rows are never deleted and ids never reused: an observation's
-- managed_root_id always finds its root, removed or not.
CREATE TABLE managed_roots (
    id VARCHAR(36) NOT NULL,
    path TEXT NOT NULL,
    created_at VARCHAR(32) NOT NULL,
    removed_at VARCHAR(32),
    reparse_target TEXT,
    CONSTRAINT pk_managed_roots PRIMARY KEY (id)
);

-- At most one active root per path; any number of removed ones.
CREATE UNIQUE INDEX ux_managed_roots_active_path ON managed_roots (path) WHERE removed_at IS NULL;

CREATE TABLE file_observations (
    id VARCHAR(36) NOT NULL,
    path TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    sha256 VARCHAR(64),
    created_at VARCHAR(32) NOT NULL,
    modified_at VARCHAR(32) NOT NULL,
    discovered_at VARCHAR(32) NOT NULL,
    discovered_by_scan_id VARCHAR(36),
    managed_root_id VARCHAR(36),
    CONSTRAINT pk_file_observations PRIMARY KEY (id),
    CONSTRAINT ck_file_observations_size_nonneg CHECK (size_bytes >= 0),
    CONSTRAINT ck_file_observations_sha256_len CHECK (sha256 IS NULL OR length(sha256) = 64),
    CONSTRAINT fk_file_observations_discovered_by_scan_id_scans
        FOREIGN KEY (discovered_by_scan_id) REFERENCES scans (id),
    CONSTRAINT fk_file_observations_managed_root_id_managed_roots
        FOREIGN KEY (managed_root_id) REFERENCES managed_roots (id)
);

CREATE INDEX ix_file_observations_path ON file_observations (path);
CREATE INDEX ix_file_observations_scan_id ON file_observations (discovered_by_scan_id);
CREATE INDEX ix_file_observations_managed_root_id ON file_observations (managed_root_id);

-- Append-only; everything beyond these four tables is rebuilt from here.
CREATE TABLE domain_events (
    id VARCHAR(36) NOT NULL,
    event_type VARCHAR(32) NOT NULL,
    timestamp VARCHAR(32) NOT NULL,
    entity_type TEXT NOT NULL,
    entity_id VARCHAR(36) NOT NULL,
    payload TEXT NOT NULL,
    CONSTRAINT pk_domain_events PRIMARY KEY (id)
);

CREATE INDEX ix_domain_events_timestamp ON domain_events (timestamp);
CREATE INDEX ix_domain_events_entity ON domain_events (entity_type, entity_id);
