/*
 * Keeps the single remembered login in the store's login table. load() reads the first row and
 * turns the stored password back into plain text, save() replaces the table's contents inside a
 * transaction, and remove() empties it. Passwords pass through protectPassword() on the way in and
 * unprotectPassword() on the way out, so the table only ever receives the protected Base64 form.
 */
#include "client/account/rememberedlogin.h"

#include "client/store/storeconnection.h"
#include "platform/dataprotection.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

RememberedLogin RememberedLogin::load()
{
    RememberedLogin row;
    QSqlQuery query(StoreConnection::current());
    if (!query.exec(QStringLiteral("select username, password, remember, autologin from login"))) {
        qCritical().noquote() << QStringLiteral("读取记住的登录信息失败:") << query.lastError().text();
        return row;
    }
    // Only the first row is read. Values are taken by position in the select list, so the column
    // order there must stay in step with the indexes below.
    if (!query.next())
        return row;
    row.username = query.value(0).toString();
    row.remember = query.value(2).toInt();
    row.autologin = query.value(3).toInt();
    bool ok = false;
    row.password = unprotectPassword(query.value(1).toString(), &ok);
    // ok is also false for an empty stored password, which is what protectPassword() writes for an
    // empty one, so a login saved without a password never comes back with auto-login on.
    if (!ok) {
        row.password.clear();
        row.autologin = 0;
    }
    return row;
}

bool RememberedLogin::save() const
{
    // Protected before the transaction: it reads the key file.
    const QString protectedPassword = protectPassword(password);
    // The old row goes only together with the new one arriving: a failed
    // save keeps the remembered login as it was.
    StoreConnection::Transaction transaction;
    // Each early return below leaves the transaction uncommitted.
    if (!transaction.isActive())
        return false;
    QSqlQuery query(StoreConnection::current());
    if (!query.exec(QStringLiteral("delete from login"))) {
        qCritical().noquote() << QStringLiteral("清除记住的登录信息失败:") << query.lastError().text();
        return false;
    }
    query.prepare(QStringLiteral("insert into login (username, password, remember, autologin) values (?, ?, ?, ?)"));
    query.addBindValue(username);
    query.addBindValue(protectedPassword);
    query.addBindValue(remember);
    query.addBindValue(autologin);
    if (!query.exec()) {
        qCritical().noquote() << QStringLiteral("保存登录信息失败:") << query.lastError().text();
        return false;
    }
    return transaction.commit();
}

void RememberedLogin::remove()
{
    StoreConnection::WriteGate gate;
    QSqlQuery query(StoreConnection::current());
    query.exec(QStringLiteral("delete from login"));
}

QString RememberedLogin::protectPassword(const QString &plain)
{
    if (plain.isEmpty())
        return QString();
    // When protection fails nothing is stored rather than the password
    // itself: the user then types it again next time.
    const QByteArray blob = DataProtection::protect(plain.toUtf8());
    // Base64 text is pure ASCII, so Latin-1 holds it without loss; unprotectPassword() reverses
    // both steps.
    return blob.isEmpty() ? QString() : QString::fromLatin1(blob.toBase64());
}

QString RememberedLogin::unprotectPassword(const QString &stored, bool *ok)
{
    bool unprotected = false;
    QString plain;
    if (!stored.isEmpty()) {
        const QByteArray blob = QByteArray::fromBase64(stored.toLatin1());
        plain = QString::fromUtf8(DataProtection::unprotect(blob, &unprotected));
    }
    // Empty stored text skips unprotecting and leaves unprotected false, so it gives ok false and
    // an empty result.
    if (ok)
        *ok = unprotected && !plain.isEmpty();
    return unprotected ? plain : QString();
}
