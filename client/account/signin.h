#pragma once

#include <QString>

// The daily sign-in: the request and what its answer means for the panel.
namespace SignIn {

struct Outcome
{
    int errcode = -7;    // -7 when the answer is missing or not JSON
    bool signedNow = false; // mark the panel signed
    int look = -1;       // FloatDialog look: 0 success, -1 failure
    QString text;        // the notice
};

// Reads a sign-in answer: 0 signed now (special runs report their days),
// -3 already signed today, anything else a failure.
Outcome interpret(const QString &answer);

// POSTs "<apiBase>/v2.0/signin" with uid and from=client; returns the
// answer text (empty on failure). Blocks in a local event loop.
QString request(const QString &uid);

// Milliseconds from serverTime (Unix seconds) to the next local midnight.
qint64 msToNextMidnight(qint64 serverTime);

} // namespace SignIn
