// The message page's store: one IndexedDB database per user ("message_"
// followed by the uid) with the object store "message", whose records are
// the message records as the page keeps them, keyed by an increasing
// number (storage order) and indexed by channel and time ("channel_time":
// [i_type, sendtime]) and by message id ("infoid"). Storing one message and
// reading one page of a chat cost the same whatever the history holds.
//
// Messages kept by earlier versions of the page in the browser's local
// storage (under "db_message_" followed by the uid) are moved over once: in
// the same transaction as a mark in the store "meta", after which the old
// entry is removed.
//
// Every operation takes a callback and may be called at once: calls made
// while the database is still opening wait for it. When the database
// cannot be opened (or the engine has none), nothing is kept and reads
// find nothing; the page still shows what arrives.
/* global ImLogic */
(function (global) {
    'use strict';

    var L = ImLogic;
    var VERSION = 1;
    var MESSAGES = 'message';
    var META = 'meta';
    var BY_CHANNEL = 'channel_time';
    var BY_ID = 'infoid';
    var LEGACY_MARK = 'legacyImported';

    function channelRange(iType, upToTime) {
        return global.IDBKeyRange.bound([iType, -Infinity], [iType, upToTime === undefined ? Infinity : upToTime]);
    }

    // Each message is its own transaction, committed at once. Relaxed: the
    // engine hands the write to the system without waiting for the disk
    // (what the engine's later versions do by default); the chat server
    // still has what a power cut would lose.
    var WRITE_OPTIONS = { durability: 'relaxed' };

    function createSchema(db) {
        var messages = db.createObjectStore(MESSAGES, { autoIncrement: true });
        messages.createIndex(BY_CHANNEL, ['i_type', 'sendtime']);
        messages.createIndex(BY_ID, 'infoid');
        db.createObjectStore(META);
    }

    function Store(uid, storage) {
        this.uid = String(uid);
        this.storage = storage;
        this.db = null;
        this.waiting = [];
        this.opened = false;
    }

    Store.prototype.legacyKey = function () {
        return 'db_message_' + this.uid;
    };

    Store.prototype.whenOpen = function (fn) {
        if (this.opened)
            fn();
        else
            this.waiting.push(fn);
    };

    Store.prototype.finishOpening = function (db) {
        this.db = db;
        this.opened = true;
        var waiting = this.waiting;
        this.waiting = [];
        for (var i = 0; i < waiting.length; ++i)
            waiting[i]();
    };

    Store.prototype.open = function () {
        var self = this;
        var request;
        try {
            request = global.indexedDB.open('message_' + self.uid, VERSION);
        } catch (e) {
            self.finishOpening(null);
            return;
        }
        request.onupgradeneeded = function (event) {
            if (event.oldVersion < 1)
                createSchema(request.result);
        };
        request.onsuccess = function () {
            var db = request.result;
            // Another page of this user wants a newer layout: step aside.
            db.onversionchange = function () {
                db.close();
            };
            self.importLegacy(db, function () {
                self.finishOpening(db);
            });
        };
        request.onerror = function (event) {
            if (event && event.preventDefault)
                event.preventDefault();
            self.finishOpening(null);
        };
        request.onblocked = function () {
            // an older page of this user still holds it; onsuccess follows
        };
    };

    // Moves the records of the old local-storage store over, in their
    // order, once. A transaction that fails (a full disk) leaves the old
    // entry, so the next start tries again.
    Store.prototype.importLegacy = function (db, done) {
        var self = this;
        var text = null;
        try {
            text = self.storage ? self.storage.getItem(self.legacyKey()) : null;
        } catch (e) {
            text = null;
        }
        if (text === null) {
            done();
            return;
        }
        var removeOld = function () {
            try {
                self.storage.removeItem(self.legacyKey());
            } catch (e) {
                // left for the next start; the mark keeps it from coming twice
            }
        };
        var transaction;
        try {
            transaction = db.transaction([MESSAGES, META], 'readwrite');
        } catch (e) {
            done();
            return;
        }
        var imported = false;
        var mark = transaction.objectStore(META).get(LEGACY_MARK);
        mark.onsuccess = function () {
            if (mark.result)
                return;
            var messages = transaction.objectStore(MESSAGES);
            var records = L.legacyRecords(text);
            for (var i = 0; i < records.length; ++i)
                messages.add(records[i]);
            transaction.objectStore(META).put(true, LEGACY_MARK);
            imported = true;
        };
        transaction.oncomplete = function () {
            removeOld();
            done(imported);
        };
        transaction.onabort = function () {
            done(false);
        };
    };

    // Keeps record (a checked record). A record whose infoid is already
    // stored is not kept again. done(outcome, key): 'added' with the new
    // record's key, 'duplicate', or 'failed' when it could not be kept.
    // The record is added and its infoid counted in the same breath (one
    // trip to the engine, not two): a count above one means it was stored
    // already, and the transaction is undone.
    Store.prototype.add = function (record, done) {
        var self = this;
        self.whenOpen(function () {
            if (!self.db) {
                done('failed');
                return;
            }
            var transaction;
            try {
                transaction = self.db.transaction([MESSAGES], 'readwrite', WRITE_OPTIONS);
            } catch (e) {
                done('failed');
                return;
            }
            var messages = transaction.objectStore(MESSAGES);
            var duplicate = false;
            var key = null;
            var request = messages.add(record);
            request.onsuccess = function () {
                key = request.result;
            };
            if (record.infoid !== '') {
                var known = messages.index(BY_ID).count(record.infoid);
                known.onsuccess = function () {
                    if (known.result > 1) {
                        duplicate = true;
                        transaction.abort();
                    }
                };
            }
            transaction.oncomplete = function () {
                done('added', key);
            };
            transaction.onabort = function () {
                done(duplicate ? 'duplicate' : 'failed');
            };
        });
    };

    // Runs read(index) in a read-only transaction over the channel index and
    // gives done(finish()) once it completes; a store that did not open or a
    // transaction that fails gives done([]).
    Store.prototype.readByChannel = function (done, read, finish) {
        var self = this;
        self.whenOpen(function () {
            if (!self.db) {
                done([]);
                return;
            }
            var transaction;
            try {
                transaction = self.db.transaction([MESSAGES], 'readonly');
            } catch (e) {
                done([]);
                return;
            }
            read(transaction.objectStore(MESSAGES).index(BY_CHANNEL));
            transaction.oncomplete = function () {
                done(finish());
            };
            transaction.onabort = function () {
                done([]);
            };
        });
    };

    // Reads up to count records of channel iType, newest first, older than
    // `before` ({sendtime, key} of the oldest record shown; none: from the
    // newest). done(list of {record, key}) in storage order, oldest first.
    Store.prototype.page = function (iType, count, before, done) {
        var found = [];
        this.readByChannel(done, function (index) {
            var request = index.openCursor(channelRange(iType, before ? before.sendtime : undefined), 'prev');
            request.onsuccess = function () {
                var cursor = request.result;
                if (!cursor || found.length >= count)
                    return;
                // Records of the same second as the oldest shown one that
                // were stored after it are shown already.
                if (!(before && cursor.key[1] === before.sendtime && cursor.primaryKey >= before.key))
                    found.push({ record: cursor.value, key: cursor.primaryKey });
                if (found.length < count)
                    cursor.continue();
            };
        }, function () {
            return found.reverse();
        });
    };

    // The newest record of each channel, by channel: done(list of records).
    Store.prototype.newestPerChannel = function (done) {
        var slots = [];
        this.readByChannel(done, function (index) {
            L.CHANNELS.forEach(function (channel, i) {
                var request = index.openCursor(channelRange(channel.iType), 'prev');
                request.onsuccess = function () {
                    if (request.result)
                        slots[i] = request.result.value;
                };
            });
        }, function () {
            return slots.filter(function (slot) {
                return !!slot;
            });
        });
    };

    global.ImStore = {
        // The store of user uid, opening; storage is where earlier versions
        // kept messages (the page's localStorage).
        open: function (uid, storage) {
            var store = new Store(uid, storage);
            store.open();
            return store;
        }
    };
}(window));
