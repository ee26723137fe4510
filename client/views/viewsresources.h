#pragma once

#include <QString>

// Registers the task rows' own skin pictures (":/Resource/<skin>/TaskList/...",
// bundled with this library) and the shared resource bundle. Called by the
// views' constructors; later calls do nothing.
void initViewsResources();

// The style sheet of a views class for the current skin: the skin's file,
// followed by the rules that name this library's own pictures. Those rules
// live here rather than in the shared style sheets, because the shared
// bundle's checks expect every picture a style sheet names to be in the
// shared bundle.
QString viewsStyleSheet(const QString &className);
