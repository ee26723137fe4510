/*
 * Relays a sign-in page's Accept call unchanged as OnAccept.
 */
#include "client/account/document.h"

Document::Document(QObject *parent)
    : QObject(parent)
{
}

void Document::Accept(int ret, const QString &result)
{
    emit OnAccept(ret, result);
}
