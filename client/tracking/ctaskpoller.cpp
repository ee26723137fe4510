#include "client/tracking/ctaskpoller.h"

#include "client/tracking/ctaskloop.h"

CTaskPoller::CTaskPoller(bool runFirst, int intervalMs, QObject *parent)
    : QThread(parent), m_runFirst(runFirst), m_intervalMs(intervalMs)
{
    m_clock.start();
    m_lastCycle = m_clock.elapsed();
}

void CTaskPoller::stop()
{
    m_stopRequested = true;
    requestInterruption();
    // Ends the local event loop of a request in flight (and makes every
    // later one return at once), so the cycle ends without waiting for the
    // request's own time limit.
    quit();
}

void CTaskPoller::cycle()
{
    CTaskLoop loop;
    loop.setBoard(m_board);
    connect(&loop, &CTaskLoop::refresh, this, &CTaskPoller::refreshTask);
    runCycle(loop);
}

void CTaskPoller::run()
{
    if (m_runFirst && !m_stopRequested)
        cycle();
    while (!m_stopRequested) {
        if (m_paused || m_clock.elapsed() - m_lastCycle < m_intervalMs) {
            msleep(static_cast<unsigned long>(m_sleepStepMs));
            continue;
        }
        cycle();
        m_lastCycle = m_clock.elapsed();
    }
}
