// The message page's pure logic (client/resources/extra/IM/common/imlogic.js),
// the same file the page loads. Run by CTest with TZ=Asia/Shanghai.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const SOURCE = process.env.SKYREND_SOURCE_DIR || path.join(__dirname, '..', '..');
const L = require(path.join(SOURCE, 'client/resources/extra/IM/common/imlogic.js'));

// 2026-12-14 15:30:00 in Shanghai (UTC+8).
const NOW = new Date(Date.UTC(2026, 11, 14, 7, 30, 0));
const nowSeconds = Math.floor(NOW.getTime() / 1000);

test('time zone is fixed', () => {
    assert.equal(Intl.DateTimeFormat().resolvedOptions().timeZone, 'Asia/Shanghai');
});

test('query', async (t) => {
    const rows = [
        ['all three', 'qrc:/Resource/IM/default/client.html?uid=10001&t=1765700000&token=abc#/list',
            { uid: '10001', t: '1765700000', token: 'abc' }],
        ['percent-encoded uid', 'client.html?uid=a%2Bb%26c&t=1&token=x', { uid: 'a+b&c', t: '1', token: 'x' }],
        ['hash holds no values', 'client.html?uid=1&t=2&token=3#/chat/service?uid=9', { uid: '1', t: '2', token: '3' }],
        ['broken escape kept', 'client.html?uid=%E4%ZZ&t=2&token=3', { uid: '%E4%ZZ', t: '2', token: '3' }],
        ['missing t: now in ms', 'client.html?uid=1&token=3', { uid: '1', t: String(NOW.getTime()), token: '3' }],
        ['no query', 'client.html#/list', { uid: '', t: String(NOW.getTime()), token: '' }],
    ];
    for (const [name, href, expected] of rows)
        await t.test(name, () => assert.deepEqual(L.parseQuery(href, NOW.getTime()), expected));
});

test('time labels', async (t) => {
    const rows = [
        ['today, morning', Date.UTC(2026, 11, 14, 0, 5, 0) / 1000, new Date(Date.UTC(2026, 11, 14, 0, 5, 0)).toLocaleTimeString()],
        ['today, just now', nowSeconds, NOW.toLocaleTimeString()],
        ['yesterday late', Date.UTC(2026, 11, 13, 15, 59, 0) / 1000, '2026/12/13'],
        ['exactly one week ago', nowSeconds - 7 * 86400, '2026/12/7'],
        ['another year', Date.UTC(2025, 0, 2, 4, 0, 0) / 1000, '2025/1/2'],
    ];
    for (const [name, sendtime, expected] of rows)
        await t.test(name, () => assert.equal(L.timeLabel(sendtime, NOW), expected));
    await t.test('today shows the time of day, not the date', () => {
        assert.doesNotMatch(L.timeLabel(nowSeconds - 60, NOW), /2026/);
    });
});

test('time lines', async (t) => {
    // A chat whose first message is at T: lines at T, none at T+200, one at T+400.
    const T = 1765690000;
    let last = null;
    const lines = [];
    for (const sendtime of [T, T + 200, T + 400, T + 700, T + 701])
        if (L.needsTimeLine(last, sendtime)) {
            lines.push(sendtime);
            last = sendtime;
        }
    await t.test('200 s share a line, 400 s get a new one', () => assert.deepEqual(lines, [T, T + 400, T + 701]));
    await t.test('exactly 300 s share', () => assert.equal(L.needsTimeLine(T, T + 300), false));
    await t.test('the first message always gets one', () => assert.equal(L.needsTimeLine(null, T), true));
});

const card = (body, extra = {}) => Object.assign({ c_type: 1, i_type: 3, info_type: 1, info: JSON.stringify({ body }),
    infoid: 'x', sendtime: 1, touid: '', uid: '1' }, extra);

test('list-entry text', async (t) => {
    const rows = [
        ['plain text', { info_type: 0, info: '您好' }, '您好'],
        ['mark-up kept as text', { info_type: 0, info: '<img src=x onerror=alert(1)>' }, '<img src=x onerror=alert(1)>'],
        ['card title', card({ title: '双十二福利', link: 'https://a.test/' }), '双十二福利'],
        ['card body as text', { info_type: 1, info: JSON.stringify({ body: JSON.stringify({ title: 'T' }) }) }, 'T'],
        ['card that does not parse leaves the line', { info_type: 1, info: '{oops' }, null],
        ['card without body leaves the line', { info_type: 1, info: '{"x":1}' }, null],
    ];
    for (const [name, record, expected] of rows)
        await t.test(name, () => assert.equal(L.entryText(record), expected));
});

test('link targets', async (t) => {
    const base = 'https://localhost:9443/user';
    const rows = [
        ['linktype 0: the link itself', { linktype: 0, link: 'https://www.skyrend.test/a?b=1' }, 'https://www.skyrend.test/a?b=1'],
        ['linktype 0 as text', { linktype: '0', link: 'http://www.skyrend.test/' }, 'http://www.skyrend.test/'],
        ['linktype 1: user centre + link', { linktype: 1, link: 'coupons' }, 'https://localhost:9443/user/coupons'],
        ['javascript: refused', { linktype: 0, link: 'javascript:alert(1)' }, null],
        ['JavaScript with spaces refused', { linktype: 0, link: ' javascript:alert(1)' }, null],
        ['file: refused', { linktype: 0, link: 'file:///etc/passwd' }, null],
        ['data: refused', { linktype: 0, link: 'data:text/html,x' }, null],
        ['empty refused', { linktype: 0, link: '' }, null],
        ['scheme-relative refused', { linktype: 0, link: '//evil.test/' }, null],
        ['linktype 1 without a user centre refused', { linktype: 1, link: 'coupons', base: '' }, null],
    ];
    for (const [name, body, expected] of rows)
        await t.test(name, () => assert.equal(L.linkTarget(body, body.base === undefined ? base : body.base), expected));
    await t.test('pictures only from http/https', () => {
        assert.equal(L.pictureAddress('https://static.test/a.png'), 'https://static.test/a.png');
        assert.equal(L.pictureAddress('javascript:1'), null);
        assert.equal(L.pictureAddress('file:///etc/passwd'), null);
    });
});

test('record checks', async (t) => {
    const good = { c_type: 1, i_type: 2, info_type: 0, info: 'hi', infoid: 'a1', sendtime: 100, touid: '1', uid: '1' };
    const rows = [
        ['a record', good, good],
        ['its JSON text', JSON.stringify(good), good],
        ['numeric infoid becomes text', Object.assign({}, good, { infoid: 7 }), Object.assign({}, good, { infoid: '7' })],
        ['missing info_type is plain text', (({ info_type, ...r }) => r)(good), good],
        ['unknown channel', Object.assign({}, good, { i_type: 4 }), null],
        ['opening-message channel 0', Object.assign({}, good, { i_type: 0 }), null],
        ['info not text', Object.assign({}, good, { info: { a: 1 } }), null],
        ['no sendtime', (({ sendtime, ...r }) => r)(good), null],
        ['not JSON', '{oops', null],
        ['an array', [good], null],
        ['null', null, null],
    ];
    for (const [name, value, expected] of rows)
        await t.test(name, () => assert.deepEqual(L.checkRecord(value), expected));
});

test('duplicates', async (t) => {
    const known = { a1: true };
    await t.test('known infoid', () => assert.equal(L.isDuplicate({ infoid: 'a1' }, known), true));
    await t.test('new infoid', () => assert.equal(L.isDuplicate({ infoid: 'a2' }, known), false));
    await t.test('sent messages have none and are never duplicates', () => assert.equal(L.isDuplicate({ infoid: '' }, { '': true }), false));
    await t.test('inherited names are not ids', () => assert.equal(L.isDuplicate({ infoid: 'constructor' }, {}), false));
});

test('records of the old local-storage store', async (t) => {
    // As localStorageDB 2.3.1 wrote "db_message_<uid>": rows by ID, with
    // the ID as a field; object keys of ten and above sort after "9" as
    // text but are read in number order.
    const row = (id, extra) => Object.assign({ ID: id, c_type: 1, i_type: 1, info_type: 0, info: 'm' + id,
        infoid: 'i' + id, sendtime: 1000 + id, touid: '', uid: '7' }, extra);
    const store = (rows) => JSON.stringify({
        tables: { message: { fields: ['ID', 'c_type', 'i_type', 'info_type', 'info', 'infoid', 'sendtime', 'touid', 'uid'],
            auto_increment: rows.length + 1 } },
        data: { message: Object.fromEntries(rows.map((r) => [String(r.ID), r])) } });
    const infos = (records) => records.map((r) => r.info).join(',');
    await t.test('in storage order, without the ID', () => {
        const records = L.legacyRecords(store([row(10), row(2), row(9), row(1)]));
        assert.equal(infos(records), 'm1,m2,m9,m10');
        assert.deepEqual(records[0], { c_type: 1, i_type: 1, info_type: 0, info: 'm1', infoid: 'i1', sendtime: 1001,
            touid: '', uid: '7' });
    });
    await t.test('values as text are read as the page reads them', () =>
        assert.deepEqual(L.legacyRecords(store([row(1, { i_type: '2', sendtime: '1500', infoid: 42 })]))
            .map((r) => [r.i_type, r.sendtime, r.infoid]), [[2, 1500, '42']]));
    await t.test('rows that cannot be shown are left out', () =>
        assert.equal(infos(L.legacyRecords(store([row(1, { i_type: 9 }), row(2), row(3, { info: null }), row(4, { sendtime: 'x' })]))), 'm2'));
    const rows = [
        ['not JSON', '{"data":'],
        ['no data', '{"tables":{}}'],
        ['no message table', '{"data":{"other":{"1":{}}}}'],
        ['rows as an array', '{"data":{"message":[{"c_type":1}]}}'],
        ['null', 'null'],
    ];
    for (const [name, text] of rows)
        await t.test(name + ' gives none', () => assert.deepEqual(L.legacyRecords(text), []));
});

test('requests', async (t) => {
    const q = { uid: 'a b', t: '17', token: 'ff' };
    await t.test('offline request carries t and token', () =>
        assert.equal(L.offlineUrl('https://h.test/chat', q), 'https://h.test/chat/offline?uid=a%20b&t=17&token=ff'));
    await t.test('opening message', () =>
        assert.deepEqual(L.openingMessage({ uid: '1', t: 17, token: 'ff' }), { uid: '1', i_type: 0, c_type: 0, t: '17', token: 'ff' }));
    await t.test('endpoints keep only web and socket addresses', () =>
        assert.deepEqual(L.endpoints({ chatHttpBase: 'https://h.test/chat', chatWsUrl: 'javascript:1', userCentreBase: 'https://h.test/user/' }),
                         { chatHttpBase: 'https://h.test/chat/', chatWsUrl: '', userCentreBase: 'https://h.test/user/' }));
    await t.test('each skin\'s page lets it connect over https: and wss: only', () => {
        for (const skin of ['default', 'dark']) {
            const html = fs.readFileSync(path.join(SOURCE, 'client/resources/extra/IM', skin, 'client.html'), 'utf8');
            const policy = /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html);
            assert.ok(policy, skin);
            const connect = policy[1].split(';').map((d) => d.trim()).find((d) => d.startsWith('connect-src '));
            assert.equal(connect, 'connect-src https: wss:', skin);
        }
    });
    await t.test('endpoints agree with the page policy: https: and wss: only', () => {
        const cases = [
            [{ chatHttpBase: 'http://h.test/chat', chatWsUrl: 'ws://h.test/ws' }, '', ''],
            [{ chatHttpBase: 'HTTPS://h.test/chat', chatWsUrl: 'WSS://h.test/ws' }, 'HTTPS://h.test/chat/', 'WSS://h.test/ws'],
            [{ chatHttpBase: 'https:///nohost', chatWsUrl: 'wss:///nohost' }, '', ''],
            [{ chatHttpBase: 'ftp://h.test/', chatWsUrl: 'https://h.test/ws' }, '', '']
        ];
        for (const [config, http, ws] of cases) {
            const e = L.endpoints(config);
            assert.equal(e.chatHttpBase, http, config.chatHttpBase);
            assert.equal(e.chatWsUrl, ws, config.chatWsUrl);
        }
    });
    await t.test('nothing before setOnline', () =>
        assert.deepEqual(L.endpoints(undefined), { chatHttpBase: '', chatWsUrl: '', userCentreBase: '' }));
});
