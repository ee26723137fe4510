#pragma once

#include <QString>

// The skin the client is using, for the repair tool: the column `skin` of
// the first row of the client's `settings` table in
// "<application-data folder>/render.db". "default" when the file is
// missing, cannot be read, has no row or names a skin that does not exist.
// The database is opened read-only, so the tool never creates or changes
// the client's file. Any thread.
namespace ClientSkin {
QString read();
QString read(const QString &databasePath);
} // namespace ClientSkin
