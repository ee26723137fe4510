// The message page: channel list, one chat per channel, the chat server's
// socket and the per-user message store. The window drives it through the
// global functions setOnline(), connectSocket(), getOfflineMessage(),
// closeSocket() and router.navigate(). Every text of a message is put into
// the page as text (textContent), never as mark-up; addresses only as
// attribute values, and only http/https ones.
/* global ImLogic, localStorageDB */
(function (global) {
    'use strict';

    var L = ImLogic;
    var query = L.parseQuery(global.location.href);
    var config = L.endpoints(null); // nothing is contacted before setOnline()
    var socket = null;
    var openChannel = null;         // the channel whose chat is shown
    var lastTimeLine = null;
    var knownIds = {};
    var db = openStore();

    function openStore() {
        var store = null;
        try {
            store = new localStorageDB('message_' + query.uid, global.localStorage);
            if (store.isNew() || !store.tableExists('message')) {
                store.createTable('message', ['c_type', 'i_type', 'info_type', 'info', 'infoid', 'sendtime', 'touid', 'uid']);
                store.commit();
            }
            var rows = store.queryAll('message');
            for (var i = 0; i < rows.length; ++i) {
                if (rows[i].infoid)
                    knownIds[rows[i].infoid] = true;
            }
        } catch (e) {
            store = null; // messages are still shown, nothing is kept
        }
        return store;
    }

    function storedRecords(filter) {
        if (!db)
            return [];
        try {
            return db.queryAll('message', filter ? { query: filter } : undefined);
        } catch (e) {
            return [];
        }
    }

    // Inserts and commits at once; a failing write (storage full) loses
    // only the keeping, the message is still shown by the caller.
    function store(record) {
        if (record.infoid)
            knownIds[record.infoid] = true;
        if (!db)
            return;
        try {
            db.insert('message', record);
            db.commit();
        } catch (e) {
            // the row stays in this page's memory; later messages go on
        }
    }

    function byId(id) {
        return document.getElementById(id);
    }

    function element(tag, className, text) {
        var node = document.createElement(tag);
        if (className)
            node.className = className;
        if (text !== undefined)
            node.textContent = text;
        return node;
    }

    function showWarning() {
        byId('warning').hidden = false;
        document.body.classList.add('warned');
    }

    function hideWarning() {
        byId('warning').hidden = true;
        document.body.classList.remove('warned');
    }

    function warnIfClosed() {
        if (socket && socket.readyState === 3)
            showWarning();
    }

    function avatarAddress(channel) {
        return byId('list').getAttribute('data-pictures') + channel.avatar;
    }

    // --- list -------------------------------------------------------------

    function buildList() {
        var list = byId('channels');
        for (var i = 0; i < L.CHANNELS.length; ++i) {
            var channel = L.CHANNELS[i];
            var entry = element('a', 'entry');
            entry.id = 'entry-' + channel.name;
            entry.setAttribute('href', '#/chat/' + channel.name);
            var avatar = element('span', 'avatar');
            var picture = element('img');
            picture.setAttribute('src', avatarAddress(channel));
            picture.setAttribute('alt', '');
            avatar.appendChild(picture);
            avatar.appendChild(element('span', 'dot'));
            entry.appendChild(avatar);
            var body = element('span', 'entry-body');
            var head = element('span', 'entry-head');
            head.appendChild(element('span', 'entry-title', channel.title));
            head.appendChild(element('span', 'entry-time', ''));
            body.appendChild(head);
            body.appendChild(element('span', 'entry-line', channel.line));
            entry.appendChild(body);
            list.appendChild(entry);
        }
    }

    function refreshEntry(record, mark) {
        var channel = L.channelByType(record.i_type);
        var entry = byId('entry-' + channel.name);
        var line = L.entryText(record);
        if (line !== null)
            entry.querySelector('.entry-line').textContent = line;
        entry.querySelector('.entry-time').textContent = L.timeLabel(record.sendtime);
        if (mark)
            entry.classList.add('news');
    }

    function showList() {
        openChannel = null;
        lastTimeLine = null;
        var newest = L.newestPerChannel(storedRecords());
        for (var i = 0; i < newest.length; ++i)
            refreshEntry(newest[i], false);
        byId('chat').hidden = true;
        byId('list').hidden = false;
        warnIfClosed();
    }

    // --- chat -------------------------------------------------------------

    // Appends to the chat (or to `into`, a fragment the caller adds in one
    // go) and scrolls to the end unless the caller does.
    function appendMessage(record, into) {
        var messages = into || byId('messages');
        if (L.needsTimeLine(lastTimeLine, record.sendtime)) {
            messages.appendChild(element('div', 'time-line', L.timeLabel(record.sendtime)));
            lastTimeLine = record.sendtime;
        }
        var row;
        if (record.c_type === 0) {
            row = element('div', 'row mine');
            row.appendChild(element('div', 'bubble', record.info));
        } else {
            row = element('div', 'row theirs');
            var avatar = element('img', 'avatar-small');
            avatar.setAttribute('src', avatarAddress(L.channelByType(record.i_type)));
            avatar.setAttribute('alt', '');
            row.appendChild(avatar);
            var body = L.cardBody(record);
            if (body)
                row.appendChild(card(body));
            else
                row.appendChild(element('div', 'bubble', record.info_type === 1 ? '' : record.info));
        }
        messages.appendChild(row);
        if (!into)
            messages.scrollTop = messages.scrollHeight;
    }

    function card(body) {
        var target = L.linkTarget(body, config.userCentreBase);
        var node = element(target ? 'a' : 'div', 'card');
        if (target) {
            node.setAttribute('href', target);
            node.setAttribute('target', '_blank');
            node.setAttribute('rel', 'noopener noreferrer');
        }
        node.appendChild(element('div', 'card-title', body.title === undefined ? '' : String(body.title)));
        var picture = L.pictureAddress(body.thumbImg);
        if (picture) {
            var img = element('img', 'card-picture');
            img.setAttribute('src', picture);
            img.setAttribute('alt', '');
            img.setAttribute('referrerpolicy', 'no-referrer');
            node.appendChild(img);
        }
        node.appendChild(element('div', 'card-content', body.content === undefined ? '' : String(body.content)));
        return node;
    }

    function showChat(channel) {
        openChannel = channel.iType;
        lastTimeLine = null;
        byId('chat-title').textContent = channel.title;
        byId('entry-' + channel.name).classList.remove('news');
        var messages = byId('messages');
        messages.textContent = '';
        var records = storedRecords({ i_type: channel.iType });
        // One layout for the whole history, not one per message.
        var fragment = document.createDocumentFragment();
        for (var i = 0; i < records.length; ++i) {
            var record = L.checkRecord(records[i]);
            if (record)
                appendMessage(record, fragment);
        }
        messages.appendChild(fragment);
        byId('list').hidden = true;
        byId('chat').hidden = false;
        messages.scrollTop = messages.scrollHeight;
        warnIfClosed();
        byId('input').focus();
    }

    function send() {
        var field = byId('input');
        var text = field.value;
        if (text === '' || openChannel === null)
            return;
        // Not "sent" while there is no open socket: the text stays in the
        // field, nothing is shown or kept, the warning says why.
        if (!socket || socket.readyState !== 1) {
            showWarning();
            return;
        }
        try {
            socket.send(JSON.stringify(L.sentMessage(query, openChannel, text)));
        } catch (e) {
            showWarning();
            return;
        }
        field.value = '';
        var record = L.sentRecord(query, openChannel, text, Math.floor(Date.now() / 1000));
        appendMessage(record);
        store(record);
    }

    // --- arriving messages ------------------------------------------------

    function receive(data) {
        var record = L.checkRecord(data);
        if (!record || L.isDuplicate(record, knownIds))
            return;
        store(record);
        if (openChannel === record.i_type)
            appendMessage(record);
        else
            refreshEntry(record, true);
    }

    global.setOnline = function (endpoints) {
        config = L.endpoints(endpoints);
    };

    global.connectSocket = function () {
        hideWarning();
        closeCurrent();
        if (!config.chatWsUrl) {
            showWarning();
            return;
        }
        var ws;
        try {
            ws = new WebSocket(config.chatWsUrl);
        } catch (e) {
            showWarning();
            return;
        }
        socket = ws;
        // A socket the page has replaced says nothing any more.
        ws.onopen = function () {
            if (socket === ws)
                ws.send(JSON.stringify(L.openingMessage(query)));
        };
        ws.onmessage = function (event) {
            if (socket === ws)
                receive(event.data);
        };
        ws.onclose = function (event) {
            if (socket === ws && event.code !== 1005)
                showWarning();
        };
        ws.onerror = function () {
            if (socket === ws)
                showWarning();
        };
    };

    function closeCurrent() {
        var old = socket;
        socket = null;
        if (old) {
            try {
                old.close();
            } catch (e) {
                // closing an unopened socket: nothing to do
            }
        }
    }

    global.closeSocket = function () {
        hideWarning();
        closeCurrent();
    };

    global.getOfflineMessage = function () {
        if (!config.chatHttpBase)
            return;
        var request = new XMLHttpRequest();
        request.open('GET', L.offlineUrl(config.chatHttpBase, query));
        request.timeout = 30000;
        request.onload = function () {
            if (request.status !== 200)
                return;
            var answer;
            try {
                answer = JSON.parse(request.responseText);
            } catch (e) {
                return;
            }
            if (!answer || answer.err !== 0 || !Array.isArray(answer.infos))
                return;
            for (var i = 0; i < answer.infos.length; ++i)
                receive(answer.infos[i]);
        };
        request.send();
    };

    // --- router -----------------------------------------------------------

    function fragment() {
        return global.location.hash.replace(/^#\/?/, '');
    }

    function route() {
        var f = fragment();
        if (f === '') {
            global.router.navigate('#/list');
            return;
        }
        if (f === 'list') {
            showList();
            return;
        }
        var m = /^chat\/(service|develop|news)$/.exec(f);
        if (m)
            showChat(L.channelByName(m[1]));
    }

    // router.navigate('#/chat/develop') shows that route, whether or not
    // the address changes.
    global.router = {
        navigate: function (target) {
            var wanted = '#/' + String(target).replace(/^#?\/?/, '');
            if (global.location.hash === wanted)
                route();
            else
                global.location.hash = wanted;
        }
    };

    function start() {
        buildList();
        byId('send').addEventListener('click', send);
        byId('input').addEventListener('keydown', function (event) {
            if (event.key === 'Enter') {
                event.preventDefault();
                send();
            }
        });
        global.addEventListener('hashchange', route);
        route();
    }

    start();
}(window));
