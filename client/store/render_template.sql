-- The template database shipped inside the client (":/Resource/render.db").
-- Built at compile time with the sqlite3 command; a missing render.db is a
-- copy of it, and DB_Upgrade adds what later releases need. Keep the
-- declarations exactly as they are: DB_Upgrade probes the CREATE text.
PRAGMA page_size = 4096;
PRAGMA encoding = 'UTF-8';
-- rollback journal: the default (DELETE) mode, nothing to set

BEGIN;

CREATE TABLE task (
    id           INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
    width        INTEGER,
    height       INTEGER,
    cameras      TEXT,
    format       TEXT,
    useVrmap     TEXT,
    vrHeight     TEXT,
    vrWidth      TEXT,
    vrMode       TEXT,
    vrMap        TEXT,
    vrlMap       TEXT,
    maxVersion   TEXT,
    vrayVersion  TEXT,
    taskName     TEXT,
    maxFileName  TEXT,
    frames       TEXT,
    speed        INTEGER,
    allfile      TEXT,
    uid          TEXT,
    ossModelPath TEXT,
    fileSize     TEXT,
    orderSn      TEXT,
    status       INTEGER,
    progress     INTEGER,
    statusText   TEXT,
    showProgress TEXT,
    totalTimes   REAL,
    totalPrice   REAL,
    finishTime   TEXT,
    jobNum       INTEGER,
    taskId       TEXT,
    submitTime   TEXT,
    SavePath     TEXT,
    orderTime    TEXT,
    isPre        INTEGER DEFAULT (0),
    preHeight    INTEGER DEFAULT (0),
    preWidth     INTEGER DEFAULT (0),
    HasFinish    INTEGER (1) DEFAULT (1),
    DelFlag      INTEGER (1) DEFAULT (0),
    isRenderID   INTEGER DEFAULT (0),
    isAO         INTEGER DEFAULT (0)
);

CREATE TABLE task_detail (
    taskId         TEXT,
    Camera         TEXT,
    Cores          INTEGER,
    ElapsedMinutes TEXT,
    FinishTime     TEXT,
    Frame          TEXT,
    Height         INTEGER,
    Width          INTEGER,
    JobId          TEXT,
    OssOutput      TEXT,
    Price          INTEGER,
    StartTime      TEXT,
    Status         INTEGER,
    Path           TEXT
);

CREATE TABLE user (
    id     INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
    uid    TEXT,
    syncid TEXT
);

CREATE TABLE settings (
    path      TEXT,
    autostart INTEGER,
    syncid    TEXT,
    version   TEXT,
    id        INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
    notwarn   INTEGER DEFAULT (0),
    skin      TEXT DEFAULT ('default')
);

CREATE TABLE login (
    username  TEXT,
    password  TEXT,
    remember  INTEGER,
    autologin INTEGER,
    CONSTRAINT "username" UNIQUE ("username")
);

CREATE TABLE ModelDownTask (
    id       INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
    downId   VARCHAR,
    taskId   VARCHAR UNIQUE NOT NULL,
    taskName VARCHAR,
    modelUrl VARCHAR,
    orderSn  VARCHAR NOT NULL,
    savePath VARCHAR,
    uid      VARCHAR NOT NULL,
    percent  INTEGER DEFAULT (0)
);

CREATE TABLE Tab_Config (
    id         INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
    strSection TEXT (300) NOT NULL,
    strIdent   TEXT (300) NOT NULL,
    strValue   TEXT (300)
);

INSERT INTO settings (path, autostart, syncid, version, id, notwarn, skin)
VALUES ('C:/澜绘结果', 1, NULL, '2.0.0-beta', 6, 0, 'default');

INSERT INTO Tab_Config (id, strSection, strIdent, strValue) VALUES
    (1, 'MainWindow', 'preChanged', 'True'),
    (2, 'MainWindow', 'preSum', '27'),
    (3, 'MainWindow', 'finishedChanged', 'True'),
    (4, 'MainWindow', 'finishedSum', '55'),
    (5, 'MainWindow', 'allSum', '55');

COMMIT;
