// The message page's pure logic: reading the page parameters, time labels
// and time lines, list-entry texts, link targets and the checks a message
// record passes before it is stored or shown. Loaded by the page (as
// window.ImLogic) and by the node tests (require), so both run the same code.
(function (root, factory) {
    'use strict';
    if (typeof module === 'object' && module.exports)
        module.exports = factory();
    else
        root.ImLogic = factory();
}(typeof self !== 'undefined' ? self : this, function () {
    'use strict';

    var CHANNELS = [
        { iType: 1, name: 'service', title: '澜绘小客服', line: '实时在线为您解决渲染问题哦~', avatar: 'service-item.png' },
        { iType: 2, name: 'develop', title: '澜绘开发组', line: '您对澜绘有什么建议？', avatar: 'develop-item.png' },
        { iType: 3, name: 'news', title: '澜绘福利俱乐部', line: '为您带来足心的优惠福利信息', avatar: 'news-item.png' }
    ];

    // Seconds between two time lines of a chat.
    var TIME_LINE_GAP = 300;

    function channelByType(iType) {
        for (var i = 0; i < CHANNELS.length; ++i) {
            if (CHANNELS[i].iType === iType)
                return CHANNELS[i];
        }
        return null;
    }

    function channelByName(name) {
        for (var i = 0; i < CHANNELS.length; ++i) {
            if (CHANNELS[i].name === name)
                return CHANNELS[i];
        }
        return null;
    }

    function decode(value) {
        try {
            return decodeURIComponent(value);
        } catch (e) {
            return value;
        }
    }

    // "client.html?uid=1&t=2&token=x#/list" -> {uid, t, token}. Values are
    // taken after "?", split at "&" and "=", each URI-decoded. A missing t
    // becomes the current time in milliseconds.
    function parseQuery(href, nowMs) {
        var result = { uid: '', t: '', token: '' };
        var text = String(href || '');
        var hash = text.indexOf('#');
        if (hash >= 0)
            text = text.substring(0, hash);
        var mark = text.indexOf('?');
        if (mark >= 0) {
            var pairs = text.substring(mark + 1).split('&');
            for (var i = 0; i < pairs.length; ++i) {
                var eq = pairs[i].indexOf('=');
                if (eq < 0)
                    continue;
                var key = pairs[i].substring(0, eq);
                if (key === 'uid' || key === 't' || key === 'token')
                    result[key] = decode(pairs[i].substring(eq + 1));
            }
        }
        if (result.t === '')
            result.t = String(nowMs === undefined ? Date.now() : nowMs);
        return result;
    }

    function sameDay(a, b) {
        return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
    }

    // Today: the local time of day in the engine's locale form; any other
    // day: year/month/day.
    function timeLabel(sendtime, now) {
        var when = new Date(sendtime * 1000);
        var today = now || new Date();
        if (sameDay(when, today))
            return when.toLocaleTimeString();
        return when.getFullYear() + '/' + (when.getMonth() + 1) + '/' + when.getDate();
    }

    // lastLine: the time of the chat's last time line, null before the first.
    function needsTimeLine(lastLine, sendtime) {
        return lastLine === null || lastLine === undefined || sendtime - lastLine > TIME_LINE_GAP;
    }

    function isWebAddress(text) {
        if (typeof text !== 'string' || text === '')
            return false;
        var m = /^([a-zA-Z][a-zA-Z0-9+.-]*):\/\/[^\/?#\s]/.exec(text);
        if (!m)
            return false;
        var scheme = m[1].toLowerCase();
        return scheme === 'http' || scheme === 'https';
    }

    // The body of a card record (info_type 1), or null.
    function cardBody(record) {
        if (!record || record.info_type !== 1)
            return null;
        var parsed;
        try {
            parsed = JSON.parse(record.info);
        } catch (e) {
            return null;
        }
        var body = parsed && typeof parsed === 'object' ? parsed.body : null;
        if (typeof body === 'string') {
            try {
                body = JSON.parse(body);
            } catch (e) {
                return null;
            }
        }
        return body && typeof body === 'object' && !Array.isArray(body) ? body : null;
    }

    function plain(value) {
        if (value === undefined || value === null)
            return '';
        return typeof value === 'string' ? value : String(value);
    }

    // The second line of a channel's list entry for record; null leaves the
    // line as it is (a card whose body does not parse).
    function entryText(record) {
        if (record.info_type === 1) {
            var body = cardBody(record);
            return body ? plain(body.title) : null;
        }
        return plain(record.info);
    }

    // Where a card leads: the body's link (link type 0) or the user centre
    // followed by the link; only http and https addresses, else null.
    function linkTarget(body, userCentreBase) {
        if (!body)
            return null;
        var link = plain(body.link);
        var target = Number(body.linktype) === 0 ? link : withSlash(plain(userCentreBase)) + link;
        return isWebAddress(target) ? target : null;
    }

    function pictureAddress(value) {
        var text = plain(value);
        return isWebAddress(text) ? text : null;
    }

    function withSlash(base) {
        var text = plain(base);
        if (text !== '' && text.charAt(text.length - 1) !== '/')
            text += '/';
        return text;
    }

    function integer(value) {
        if (typeof value === 'number' && isFinite(value) && Math.floor(value) === value)
            return value;
        if (typeof value === 'string' && /^-?\d+$/.test(value))
            return parseInt(value, 10);
        return null;
    }

    function text(value) {
        if (typeof value === 'string')
            return value;
        if (typeof value === 'number' && isFinite(value))
            return String(value);
        return null;
    }

    // A record as it is stored: value is a record object or its JSON text.
    // Null for anything that cannot be shown (no channel, no text, no time).
    function checkRecord(value) {
        var raw = value;
        if (typeof raw === 'string') {
            try {
                raw = JSON.parse(raw);
            } catch (e) {
                return null;
            }
        }
        if (!raw || typeof raw !== 'object' || Array.isArray(raw))
            return null;
        var record = {
            c_type: integer(raw.c_type),
            i_type: integer(raw.i_type),
            info_type: raw.info_type === undefined ? 0 : integer(raw.info_type),
            info: text(raw.info),
            infoid: raw.infoid === undefined || raw.infoid === null ? '' : text(raw.infoid),
            sendtime: integer(raw.sendtime),
            touid: raw.touid === undefined || raw.touid === null ? '' : text(raw.touid),
            uid: raw.uid === undefined || raw.uid === null ? '' : text(raw.uid)
        };
        if (record.c_type === null || !channelByType(record.i_type) || record.info_type === null
            || record.info === null || record.infoid === null || record.sendtime === null
            || record.touid === null || record.uid === null)
            return null;
        return record;
    }

    // The records kept by earlier versions of the page in local storage
    // (the text of "db_message_<uid>": {"data": {"message": {ID: row}}}),
    // checked, in storage order. Rows that cannot be shown are left out;
    // text that is not such a store gives none.
    function legacyRecords(textValue) {
        var parsed;
        try {
            parsed = JSON.parse(textValue);
        } catch (e) {
            return [];
        }
        var rows = parsed && parsed.data && parsed.data.message;
        if (!rows || typeof rows !== 'object' || Array.isArray(rows))
            return [];
        var ids = Object.keys(rows).filter(function (id) {
            return /^\d+$/.test(id);
        }).sort(function (a, b) {
            return Number(a) - Number(b);
        });
        var out = [];
        for (var i = 0; i < ids.length; ++i) {
            var record = checkRecord(rows[ids[i]]);
            if (record)
                out.push(record);
        }
        return out;
    }

    // Whether record may be stored and shown: a record with an infoid that
    // is already known is neither.
    function isDuplicate(record, knownIds) {
        return record.infoid !== '' && Object.prototype.hasOwnProperty.call(knownIds, record.infoid);
    }

    function offlineUrl(base, query) {
        return withSlash(base) + 'offline?uid=' + encodeURIComponent(query.uid)
            + '&t=' + encodeURIComponent(query.t) + '&token=' + encodeURIComponent(query.token);
    }

    function openingMessage(query) {
        return { uid: query.uid, i_type: 0, c_type: 0, t: String(query.t), token: query.token };
    }

    function sentMessage(query, iType, info) {
        return { c_type: 0, i_type: iType, uid: query.uid, touid: '', info: info };
    }

    // The record stored and shown for a message the user sent.
    function sentRecord(query, iType, info, nowSeconds) {
        return { c_type: 0, i_type: iType, info_type: 0, info: info, infoid: '', sendtime: nowSeconds,
                 touid: '', uid: query.uid };
    }

    // The chat server's and the offline request's addresses, from the
    // window's JSON data; nothing is contacted before they are set. The
    // page's content security policy lets it connect over https: and wss:
    // only, so those are the only addresses taken (any other would fail at
    // the first request, without a word).
    function endpoints(config) {
        var c = config && typeof config === 'object' ? config : {};
        var http = plain(c.chatHttpBase);
        var ws = plain(c.chatWsUrl);
        return {
            chatHttpBase: /^https:\/\/[^\/?#\s]/i.test(http) ? withSlash(http) : '',
            chatWsUrl: /^wss:\/\/[^\/?#\s]/i.test(ws) ? ws : '',
            userCentreBase: isWebAddress(plain(c.userCentreBase)) ? withSlash(c.userCentreBase) : ''
        };
    }

    return {
        CHANNELS: CHANNELS,
        TIME_LINE_GAP: TIME_LINE_GAP,
        channelByType: channelByType,
        channelByName: channelByName,
        parseQuery: parseQuery,
        timeLabel: timeLabel,
        needsTimeLine: needsTimeLine,
        cardBody: cardBody,
        entryText: entryText,
        linkTarget: linkTarget,
        pictureAddress: pictureAddress,
        isWebAddress: isWebAddress,
        withSlash: withSlash,
        checkRecord: checkRecord,
        isDuplicate: isDuplicate,
        legacyRecords: legacyRecords,
        offlineUrl: offlineUrl,
        openingMessage: openingMessage,
        sentMessage: sentMessage,
        sentRecord: sentRecord,
        endpoints: endpoints
    };
}));
