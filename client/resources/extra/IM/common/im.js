// The message page: channel list, one chat per channel, the chat server's
// socket and the per-user message store. The window drives it through the
// global functions setOnline(), connectSocket(), getOfflineMessage(),
// closeSocket() and router.navigate(). Every text of a message is put into
// the page as text (textContent), never as mark-up; addresses only as
// attribute values, and only http/https ones.
/* global ImLogic, ImStore */
(function (global) {
    'use strict';

    var L = ImLogic;
    var query = L.parseQuery(global.location.href);
    var config = L.endpoints(null); // nothing is contacted before setOnline()
    var socket = null;
    var openChannel = null;         // the channel whose chat is shown
    var knownIds = {};              // infoids seen by this page
    var db = ImStore.open(query.uid, storageOrNull());
    var view = 0;                   // counts the views shown; a late answer for an older view is dropped

    // The open chat: the records shown, oldest first ({record, key}), the
    // keys among them, and whether older ones may still be stored.
    var chat = null;

    function storageOrNull() {
        try {
            return global.localStorage;
        } catch (e) {
            return null;
        }
    }

    // Keeps a record unless its infoid is kept already; then() runs with the
    // record's key unless it was a duplicate. A write that fails (storage
    // full) loses only the keeping: the message is still shown.
    function keep(record, then) {
        if (record.infoid)
            knownIds[record.infoid] = true;
        db.add(record, function (outcome, key) {
            if (outcome !== 'duplicate')
                then(outcome === 'added' ? key : null);
        });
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
        var shown = ++view;
        openChannel = null;
        chat = null;
        byId('messages').textContent = '';
        byId('chat').hidden = true;
        byId('list').hidden = false;
        warnIfClosed();
        db.newestPerChannel(function (newest) {
            if (shown !== view)
                return;
            for (var i = 0; i < newest.length; ++i) {
                var record = L.checkRecord(newest[i]);
                if (record)
                    refreshEntry(record, false);
            }
        });
    }

    // --- chat -------------------------------------------------------------

    // The number of stored messages a chat shows at first, and reads more
    // of each time the list is scrolled to its top.
    var PAGE = 50;
    // How close to the top (pixels) the list is when older messages load.
    var NEAR_TOP = 80;

    function messageRow(record) {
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
        return row;
    }

    // Adds record's time line (when it needs one) and row to `into`.
    function addRow(record, into) {
        if (L.needsTimeLine(chat.lastTimeLine, record.sendtime)) {
            into.appendChild(element('div', 'time-line', L.timeLabel(record.sendtime)));
            chat.lastTimeLine = record.sendtime;
        }
        into.appendChild(messageRow(record));
    }

    // Appends an arriving or sent message to the open chat and scrolls to
    // the end. key: its store key, null when it was not kept.
    function appendMessage(record, key) {
        if (key !== null && chat.keys[key])
            return; // read with the chat's first page already
        var entry = { record: record, key: key };
        chat.shown.push(entry);
        if (key !== null)
            chat.keys[key] = true;
        var messages = byId('messages');
        addRow(record, messages);
        messages.scrollTop = messages.scrollHeight;
        return entry;
    }

    // Lays out every shown message again, in one go: the time lines are
    // counted from the oldest one shown.
    function render() {
        var fragment = document.createDocumentFragment();
        chat.lastTimeLine = null;
        for (var i = 0; i < chat.shown.length; ++i)
            addRow(chat.shown[i].record, fragment);
        var messages = byId('messages');
        messages.textContent = '';
        messages.appendChild(fragment);
    }

    // Adds a page read from the store in front of what is shown.
    function prepend(found) {
        var older = [];
        for (var i = 0; i < found.length; ++i) {
            var record = L.checkRecord(found[i].record);
            if (record && !chat.keys[found[i].key]) {
                older.push({ record: record, key: found[i].key });
                chat.keys[found[i].key] = true;
            }
        }
        if (found.length < PAGE)
            chat.complete = true;
        if (found.length > 0)
            chat.oldest = { sendtime: found[0].record.sendtime, key: found[0].key };
        chat.shown = older.concat(chat.shown);
    }

    function loadOlder() {
        if (!chat || !chat.ready || chat.loading || chat.complete)
            return;
        var shown = view;
        chat.loading = true;
        db.page(chat.iType, PAGE, chat.oldest, function (found) {
            if (shown !== view)
                return;
            chat.loading = false;
            var messages = byId('messages');
            var fromBottom = messages.scrollHeight - messages.scrollTop;
            prepend(found);
            if (found.length > 0) {
                render();
                messages.scrollTop = messages.scrollHeight - fromBottom;
            }
            fillView();
        });
    }

    // Reads on while the list is too short to scroll.
    function fillView() {
        var messages = byId('messages');
        if (chat && !chat.complete && messages.scrollHeight <= messages.clientHeight + NEAR_TOP)
            loadOlder();
    }

    function onScroll() {
        if (chat && byId('messages').scrollTop <= NEAR_TOP)
            loadOlder();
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

    // Shows the channel's newest messages at once; older ones load while
    // the list is scrolled up.
    function showChat(channel) {
        var shown = ++view;
        openChannel = channel.iType;
        chat = { iType: channel.iType, shown: [], keys: {}, oldest: null, complete: false, ready: false,
                 loading: false, lastTimeLine: null, arrived: [] };
        byId('chat-title').textContent = channel.title;
        byId('entry-' + channel.name).classList.remove('news');
        var messages = byId('messages');
        messages.textContent = '';
        byId('list').hidden = true;
        byId('chat').hidden = false;
        warnIfClosed();
        byId('input').focus();
        db.page(channel.iType, PAGE, null, function (found) {
            if (shown !== view)
                return;
            chat.ready = true;
            prepend(found);
            render();
            // Messages that came while the page was read, unless it held them.
            var arrived = chat.arrived;
            chat.arrived = [];
            for (var i = 0; i < arrived.length; ++i)
                appendMessage(arrived[i].record, arrived[i].key);
            messages.scrollTop = messages.scrollHeight;
            fillView();
        });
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
        var entry = appendMessage(record, null);
        var shownIn = chat;
        keep(record, function (key) {
            if (key !== null && chat === shownIn) {
                entry.key = key;
                chat.keys[key] = true;
            }
        });
    }

    // --- arriving messages ------------------------------------------------

    function receive(data) {
        var record = L.checkRecord(data);
        if (!record || L.isDuplicate(record, knownIds))
            return;
        keep(record, function (key) {
            if (!chat || chat.iType !== record.i_type)
                refreshEntry(record, true);
            else if (!chat.ready)
                chat.arrived.push({ record: record, key: key });
            else
                appendMessage(record, key);
        });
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
        byId('messages').addEventListener('scroll', onScroll);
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
