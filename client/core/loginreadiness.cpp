/*
 * Tracks two start-up conditions and a close request. Each setter ignores repeats, and becameReady
 * fires only when ready() turns from false to true, which announceReady judges from the value
 * before the change.
 */
#include "client/core/loginreadiness.h"

LoginReadiness::LoginReadiness(QObject *parent)
    : QObject(parent)
{ }

void LoginReadiness::storeOpening()
{
    // Only the store flag drops back; services stay known, so the next becameReady waits on
    // setStoreOpen alone.
    m_storeOpen = false;
}

void LoginReadiness::setStoreOpen()
{
    if (m_storeOpen)
        return;
    const bool wasReady = ready();
    m_storeOpen = true;
    emit storeOpened();
    announceReady(wasReady);
}

void LoginReadiness::setServicesKnown()
{
    if (m_servicesKnown)
        return;
    const bool wasReady = ready();
    m_servicesKnown = true;
    announceReady(wasReady);
}

void LoginReadiness::requestClose()
{
    if (m_closing)
        return;
    m_closing = true;
    emit closeRequested();
}

void LoginReadiness::announceReady(bool wasReady)
{
    if (!wasReady && ready())
        emit becameReady();
}
