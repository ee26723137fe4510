#pragma once

#include <QObject>
#include <QString>

// One update check: asks the service whether a newer release than this
// client exists. Blocking (the 10-second GET); used at start-up on the main
// thread and by the background check thread.
class ClientUpdate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientUpdate)

public:
    explicit ClientUpdate(QObject *parent = nullptr);

    // True when the service offers an update: errcode 0, a version other
    // than the running one and an http(s) package URL; version() and app()
    // are then the offered release and its package URL.
    bool check();
    // The same decision for an answer fetched elsewhere (the start-up
    // lookups fetch it together with the others).
    bool applyAnswer(const QString &answer);
    // The address check() asks: the API base as CConfig has it now.
    static QString checkUrl();

    QString version() const { return m_version; }
    QString app() const { return m_app; }

private:
    QString m_version;
    QString m_app;
};
