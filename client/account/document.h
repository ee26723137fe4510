#pragma once

#include <QObject>
#include <QString>

// The bridge a sign-in page reaches through the web channel as "content":
// the page calls content.Accept(ret, result) and WxLogin takes the outcome
// from OnAccept. Owned by its WxLogin; GUI thread only. It checks nothing
// itself: WxLogin decides which calls count.
class Document : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Document)

public:
    explicit Document(QObject *parent = nullptr);

signals:
    void OnAccept(int ret, const QString &result);

public slots:
    void Accept(int ret, const QString &result);
};
