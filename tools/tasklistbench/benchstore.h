#pragma once

// A throw-away render.db for the task list tools: APPDATA points into a
// temporary folder before anything opens the store.

#include "client/core/ctask.h"
#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <cstdio>

inline void useOffscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

class BenchStore
{
public:
    BenchStore()
    {
        qputenv("APPDATA", m_dir.path().toUtf8());
        QString error;
        m_ok = m_dir.isValid() && openDatabase(&error);
        if (!m_ok) {
            std::fprintf(stderr, "cannot open the store: %s\n", qPrintable(error));
            return;
        }
        DB_Upgrade::upgrade();
        CUser::instance()->setUid(QStringLiteral("10001"));
    }
    ~BenchStore() { closeDatabase(); }
    bool ok() const { return m_ok; }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};
