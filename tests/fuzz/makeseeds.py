#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/seed-*.

Run once by hand when the input layouts change; the seeds are committed.
Inputs that once found a fault are kept beside them as corpus/<target>/regress-*.
"""
import io
import json
import os
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode('utf-8')
    with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
        f.write(data)


def zip_bytes(entries):
    """entries: (name, data, mode) tuples; mode 0o120777 makes a link."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name)
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buf.getvalue()


def plugin():
    msg = json.dumps({"maxFileName": "/scenes/a.max", "allfile": ["/scenes/a.max", "/scenes/maps/t.png"],
                      "taskName": "场景", "width": 1920, "height": 1080}, ensure_ascii=False).encode()
    frame = struct.pack('>I', len(msg)) + msg
    put('pluginchannel', 'whole', b'\x00' + frame)
    put('pluginchannel', 'split', b'\x03\x02\x05\x10' + frame)
    put('pluginchannel', 'trailing', b'\x00' + frame + b'more bytes after the message')
    bad = json.dumps({"maxFileName": "/scenes/../a.max", "allfile": ["relative/t.png"]}).encode()
    put('pluginchannel', 'climbs', b'\x00' + struct.pack('>I', len(bad)) + bad)
    put('pluginchannel', 'notutf8', b'\x00' + struct.pack('>I', 4) + b'\xff\xfe\x80\x81')
    put('pluginchannel', 'zerolength', b'\x00' + struct.pack('>I', 0))
    put('pluginchannel', 'short', b'\x00' + struct.pack('>I', 100) + b'{"max')


def push():
    marker = b'www.example.test'

    def frame(payload):
        if isinstance(payload, str):
            payload = payload.encode('utf-8')
        return marker + struct.pack('>i', len(payload)) + payload

    job = json.dumps({"mtype": 1, "taskid": "T1", "jobid": "J1", "status": 2, "finished": 1})
    cancelled = json.dumps({"mtype": 1, "taskid": "T-pending", "jobid": "J2", "status": 5, "finished": 1})
    notice = json.dumps({"mtype": 2, "msgtype": 1, "title": "通知", "link": "https://www.example.test/n",
                         "linktype": 1, "content": "内容", "thumbImg": "https://www.example.test/a.png"},
                        ensure_ascii=False)
    private = json.dumps({"mtype": 2, "msgtype": 3, "title": "私信"}, ensure_ascii=False)
    progress = json.dumps({"mtype": 3, "taskid": "T1", "camera": "Camera1", "minute": 30})
    quoted = json.dumps(job)  # the server's quoted form
    put('pushchannel', 'jobstatus', b'\x00' + frame(job))
    put('pushchannel', 'cancelled', b'\x00' + frame(cancelled))
    put('pushchannel', 'notices', b'\x02\x07\x30' + frame(notice) + frame(private))
    put('pushchannel', 'progress', b'\x00' + frame(progress) + frame('{"errcode":0}'))
    put('pushchannel', 'quoted', b'\x00' + frame(quoted))
    put('pushchannel', 'junk', b'\x01\x03' + b'xx' + marker + struct.pack('>i', -1) + frame(job))


def czip():
    put('czip', 'plain', zip_bytes([('a.txt', b'hello', 0o100644), ('sub/b.bin', b'\x00' * 100, 0o100755)]))
    put('czip', 'folders', zip_bytes([('d/', b'', 0o40755), ('d/e/f.txt', b'x', 0o100644)]))
    put('czip', 'climbs', zip_bytes([('../evil.txt', b'evil', 0o100644)]))
    put('czip', 'absolute', zip_bytes([('/tmp/evil.txt', b'evil', 0o100644)]))
    put('czip', 'backslash', zip_bytes([('a\\..\\..\\evil.txt', b'evil', 0o100644)]))
    put('czip', 'link', zip_bytes([('link', b'/etc', 0o120777), ('link/passwd', b'x', 0o100644)]))
    put('czip', 'empty', zip_bytes([]))


def sync():
    answer = {"errcode": 0, "syncid": "S2",
              "tasks": [{"TaskId": "T1", "OrderSn": "O1", "Status": 2, "TaskName": "场景", "JobNum": 1,
                         "Width": 1920, "Height": 1080},
                        {"TaskId": "T2", "OrderSn": "O2", "Status": 1}],
              "jobsgrp": [{"_id": "T1", "jobs": [{"JobId": "J1", "TaskId": "T1", "Status": 2, "Camera": "Camera1",
                                                   "Frame": "0", "Price": 1.5}]},
                          {"_id": "T2", "jobs": [{"JobId": "J2", "Status": 1}]}]}
    put('syncanswer', 'answer', b'\x00' + json.dumps(answer, ensure_ascii=False).encode())
    put('syncanswer', 'update', b'\x01' + json.dumps(answer, ensure_ascii=False).encode())
    put('syncanswer', 'other-user', b'\x00' + json.dumps(
        {"errcode": 0, "tasks": [{"TaskId": "T9", "OrderSn": "O1", "Status": 1}]}).encode())
    put('syncanswer', 'duplicates', b'\x01' + json.dumps(
        {"errcode": 0, "tasks": [{"TaskId": "T1", "OrderSn": "O1"}, {"TaskId": "T1", "OrderSn": "O1"}],
         "jobsgrp": [{"_id": "T1", "jobs": [{"JobId": "J1"}, {"JobId": "J1"}]}]}).encode())


def service():
    expire = "2030-01-01T00:00:00Z"
    put('serviceanswers', 'credential', b'\x00\x00' + json.dumps(
        {"errcode": 0, "AccessKeyId": "STS.id", "KeySecret": "sec", "Token": "tok", "Expire": expire}).encode())
    put('serviceanswers', 'credential-refused', b'\x00\x00' + json.dumps({"errcode": 7}).encode())
    put('serviceanswers', 'order', b'\x01\x00' + json.dumps(
        {"errcode": 0, "OrderSn": "20261214000001", "OrderTime": "2026-12-14 10:00:00"}).encode())
    put('serviceanswers', 'order-500', b'\x01\x07' + b'<html>busy</html>')
    put('serviceanswers', 'job', b'\x02\x00' + json.dumps(
        {"errcode": 0, "taskid": "T1", "syncid": "S1",
         "jobs": [{"JobId": "J1", "TaskId": "T1", "Status": 0}, {"JobId": "J2", "Status": 0}]}).encode())


def storage():
    init = (b'<?xml version="1.0" encoding="UTF-8"?>\n<InitiateMultipartUploadResult><Bucket>b</Bucket>'
            b'<Key>k</Key><UploadId>0004B9894A22E5B1888A1E29F823</UploadId></InitiateMultipartUploadResult>')
    error = (b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>AccessDenied</Code><Message>no</Message>'
             b'<RequestId>R1</RequestId></Error>')
    listing = (b'<?xml version="1.0" encoding="UTF-8"?>\n<ListPartsResult><UploadId>UP1</UploadId>'
               b'<NextPartNumberMarker>1</NextPartNumberMarker><IsTruncated>false</IsTruncated>'
               b'<Part><PartNumber>1</PartNumber><ETag>"E1"</ETag><Size>10</Size></Part></ListPartsResult>')
    truncated = listing.replace(b'<IsTruncated>false', b'<IsTruncated>true')
    lying = listing.replace(b'"E1"', b'"E2"')
    done = (b'<?xml version="1.0" encoding="UTF-8"?>\n<CompleteMultipartUploadResult><Key>k</Key>'
            b'<ETag>"X"</ETag></CompleteMultipartUploadResult>')
    # which answer, its status, the upload's part count, the body
    put('storagexml', 'initiate', b'\x00\x00\x00' + init)
    put('storagexml', 'initiate-error', b'\x00\x05\x00' + error)
    put('storagexml', 'listing', b'\x01\x00\x00' + listing)
    put('storagexml', 'listing-truncated', b'\x01\x00\x00' + truncated)
    put('storagexml', 'listing-lying', b'\x01\x00\x00' + lying)
    two = listing.replace(b'<PartNumber>1</PartNumber><ETag>"E1"', b'<PartNumber>2</PartNumber><ETag>"e2"')
    put('storagexml', 'listing-pages', b'\x01\x00\x02' + truncated + b'\f' + two)
    put('storagexml', 'listing-unknown-upload', b'\x01\x06\x00' + error.replace(b'AccessDenied', b'NoSuchUpload'))
    put('storagexml', 'complete', b'\x02\x00\x00' + done)
    put('storagexml', 'complete-error-200', b'\x02\x00\x00' + error)


def release():
    patcher = (b"#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> \"$2patch.log\"\nexit 0\n")
    sig = b'\x00' * 64
    try:
        from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
        key = Ed25519PrivateKey.from_private_bytes(b'fuzz-release-key-not-a-secret-01')
        sig = key.sign(patcher)
    except ImportError:
        print('python3-cryptography missing: the release seeds carry no valid signature', file=sys.stderr)
    good = zip_bytes([('patch', patcher, 0o100755), ('patch.sig', sig, 0o100644), ('files/readme.txt', b'new', 0o100644)])
    put('releasepackage', 'signed', b'\x00' + good)
    put('releasepackage', 'signature-only', b'\x01' + sig)
    put('releasepackage', 'tampered', b'\x00' + zip_bytes([('patch', patcher + b'rm -rf /\n', 0o100755),
                                                             ('patch.sig', sig, 0o100644)]))
    put('releasepackage', 'climbs', b'\x00' + zip_bytes([('../patch', patcher, 0o100755)]))
    put('releasepackage', 'link', b'\x00' + zip_bytes([('patch', b'/bin/sh', 0o120777), ('patch.sig', sig, 0o100644)]))


def lookups():
    put('lookups', 'address', b'\x00' + b'203.0.113.7')
    put('lookups', 'addresses', b'\x00' + b'203.0.113.7;198.51.100.2')
    put('lookups', 'ipv6', b'\x00' + b'2001:db8::1')
    put('lookups', 'unusable', b'\x00' + b'0.0.0.0')
    put('lookups', 'geo', b'\x00' + json.dumps({"ret": 1, "province": "广东"}, ensure_ascii=False).encode())
    put('lookups', 'geo-east', b'\x00' + json.dumps({"ret": 1, "province": "上海"}, ensure_ascii=False).encode())
    put('lookups', 'failed', b'\x07' + b'')


for make in (plugin, push, czip, sync, service, storage, release, lookups):
    make()
