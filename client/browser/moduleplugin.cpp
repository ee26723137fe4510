// The entry of the loadable browser module: the plug-in instance the
// program's BrowserParts::get() asks for.
#include "client/browser/browsermodule.h"

class BrowserModulePlugin : public BrowserModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SKYREND_BROWSERPARTS_IID)

public:
    using BrowserModule::BrowserModule;
};

#include "moduleplugin.moc"
