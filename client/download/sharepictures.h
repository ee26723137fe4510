#pragma once

#include <QString>

// The local files and addresses of sharing: a job's picture and a task's
// QR code in the private temporary folder (ids from the service pass the
// file-name rule, so they name a file in that folder and nothing else), and
// the picture address the service gives for a job. Any thread; only
// pictureAddress blocks (one request in a local event loop).
namespace SharePictures {

// "<temp>/s_<jobId>.tmp".
QString pictureFile(const QString &jobId);
// "<temp>/QRCode_<taskId>.png".
QString qrCodeFile(const QString &taskId);
// GET /v2.0/job/previewPic: the "picAddress" of an answer with errcode 0
// when it is an http or https address; empty otherwise.
QString pictureAddress(const QString &jobId);
// The address with the storage's share style:
// "<address>?x-oss-process=style/client_share" ("&" when the address has a
// query already).
QString shareStyleUrl(const QString &address);

} // namespace SharePictures
